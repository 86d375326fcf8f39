#include "album/journal.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace vandrel::album {
namespace {

using nlohmann::json;

constexpr std::string_view kCopied = "copied";
constexpr std::string_view kFound = "found";
constexpr std::string_view kChecked = "checked";
constexpr std::string_view kFlushed = "flushed";

std::int64_t nanos(Instant t) {
  return t.time_since_epoch().count();
}

Instant instant(std::int64_t n) {
  return Instant(std::chrono::nanoseconds(n));
}

std::int64_t nanos(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

timespec timespecOf(std::int64_t n) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(n / 1'000'000'000);
  t.tv_nsec = static_cast<long>(n % 1'000'000'000);
  if (t.tv_nsec < 0) {
    t.tv_nsec += 1'000'000'000;
    --t.tv_sec;
  }
  return t;
}

json identityJson(const FileIdentity& id) {
  return {{"device", static_cast<std::uint64_t>(id.device)},
          {"inode", static_cast<std::uint64_t>(id.inode)},
          {"size", id.size},
          {"modified", nanos(id.modified)},
          {"changed", nanos(id.changed)}};
}

FileIdentity identityFrom(const json& j) {
  return {static_cast<dev_t>(j.at("device").get<std::uint64_t>()),
          static_cast<ino_t>(j.at("inode").get<std::uint64_t>()), j.at("size").get<std::int64_t>(),
          timespecOf(j.at("modified").get<std::int64_t>()),
          timespecOf(j.at("changed").get<std::int64_t>())};
}

// Names from a card may not be UTF-8; JSON cannot carry such bytes, so
// they are replaced, and such a file is only not recognised again.
std::string dumpLine(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

const char* checkName(ContentCheck check) {
  switch (check) {
    case ContentCheck::Match:
      return "match";
    case ContentCheck::Mismatch:
      return "mismatch";
    case ContentCheck::Unreadable:
      return "unreadable";
    case ContentCheck::NotRead:
      break;
  }
  return "not_read";
}

ContentCheck checkFrom(std::string_view name) {
  if (name == "match") return ContentCheck::Match;
  if (name == "mismatch") return ContentCheck::Mismatch;
  if (name == "unreadable") return ContentCheck::Unreadable;
  return ContentCheck::NotRead;
}

std::string cardKey(const CardFile& card) {
  return fmt::format("{}\n{}\n{}", card.name, card.size, nanos(card.captured));
}

ImportRecord importFrom(const json& j) {
  ImportRecord record;
  record.card = {j.at("name").get<std::string>(), j.at("size").get<std::int64_t>(),
                 instant(j.at("captured").get<std::int64_t>()),
                 instant(j.at("modified").get<std::int64_t>())};
  record.source = j.at("source").get<std::string>();
  record.sourceIdentity = identityFrom(j.at("source_id"));
  record.hash = j.at("hash").get<std::string>();
  record.path = j.at("path").get<std::string>();
  record.found = j.at("kind").get<std::string_view>() == kFound;
  return record;
}

// One run's journal, line by line, as the index takes it.
struct RunLines {
  std::vector<ImportRecord> imports;
  struct Check {
    std::string path;
    ContentCheck check;
    FileIdentity copy;
  };
  // In the order they were written, each after the imports written before it.
  std::vector<std::pair<std::size_t, Check>> checks;
  // Imports before this count reached the disk with their copies.
  std::size_t flushed = 0;
};

RunLines readRun(std::string_view text) {
  RunLines run;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    const json j = json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("kind")) continue;
    try {
      const std::string_view kind = j.at("kind").get<std::string_view>();
      if (kind == kCopied || kind == kFound) {
        run.imports.push_back(importFrom(j));
      } else if (kind == kChecked) {
        run.checks.push_back({run.imports.size(),
                              {j.at("path").get<std::string>(),
                               checkFrom(j.at("result").get<std::string_view>()),
                               j.contains("copy_id") ? identityFrom(j.at("copy_id"))
                                                     : FileIdentity{}}});
      } else if (kind == kFlushed) {
        run.flushed = run.imports.size();
      }
    } catch (const json::exception&) {
      // A line with a field missing or of another type is no record.
    }
  }
  return run;
}

}  // namespace

std::string formatImport(const ImportRecord& record) {
  return dumpLine({{"kind", record.found ? kFound : kCopied},
                   {"name", record.card.name},
                   {"size", record.card.size},
                   {"captured", nanos(record.card.captured)},
                   {"modified", nanos(record.card.modified)},
                   {"source", record.source},
                   {"source_id", identityJson(record.sourceIdentity)},
                   {"hash", record.hash},
                   {"path", record.path}});
}

std::string formatCheck(std::string_view path, ContentCheck check, const FileIdentity& copy) {
  json j = {{"kind", kChecked}, {"path", path}, {"result", checkName(check)}};
  if (check == ContentCheck::Match) j["copy_id"] = identityJson(copy);
  return dumpLine(j);
}

std::string formatFlushed() {
  return dumpLine({{"kind", kFlushed}});
}

Result<ImportJournal> ImportJournal::load(
    JournalStore& store,
    const std::function<bool(const std::string& path, std::int64_t size)>& copyExists) {
  Result<std::vector<std::string>> runs = store.readRuns();
  if (!runs) return std::unexpected(runs.error());
  return parse(*runs, copyExists);
}

ImportJournal ImportJournal::parse(
    std::span<const std::string> runs,
    const std::function<bool(const std::string& path, std::int64_t size)>& copyExists) {
  ImportJournal journal;
  for (const std::string& text : runs) {
    RunLines run = readRun(text);
    std::size_t next = 0;
    auto addUpTo = [&](std::size_t end) {
      for (; next < end; ++next) {
        ImportRecord& record = run.imports[next];
        // A copy recorded but never flushed may have died with the power.
        if (next >= run.flushed && !copyExists(record.path, record.card.size)) continue;
        journal.add(std::move(record));
      }
    };
    for (auto& [before, check] : run.checks) {
      addUpTo(before);
      journal.check(check.path, check.check, check.copy);
    }
    addUpTo(run.imports.size());
  }
  return journal;
}

void ImportJournal::add(ImportRecord record) {
  const std::string key = cardKey(record.card);
  const std::string path = record.path;
  if (auto same = byCard_.find(key); same != byCard_.end()) {
    // The earlier copy's read-backs no longer speak for this file.
    if (auto copy = byPath_.find(records_[same->second].path);
        copy != byPath_.end() && copy->second == same->second) {
      byPath_.erase(copy);
    }
    records_[same->second] = std::move(record);
    byPath_[path] = same->second;
    return;
  }
  byCard_.emplace(key, records_.size());
  byPath_[path] = records_.size();
  records_.push_back(std::move(record));
}

void ImportJournal::check(const std::string& path, ContentCheck check, const FileIdentity& copy) {
  auto found = byPath_.find(path);
  if (found == byPath_.end()) return;
  records_[found->second].check = check;
  records_[found->second].copyIdentity = copy;
}

const ImportRecord* ImportJournal::find(const CardFile& card) const {
  auto found = byCard_.find(cardKey(card));
  return found == byCard_.end() ? nullptr : &records_[found->second];
}

Result<RunJournal> RunJournal::start(JournalStore& store) {
  Result<std::unique_ptr<JournalAppender>> appender = store.startRun();
  if (!appender) return std::unexpected(appender.error());
  return RunJournal(std::move(*appender));
}

Status RunJournal::recordImport(const ImportRecord& record) {
  return appender_->append(formatImport(record));
}

Status RunJournal::recordCheck(std::string_view path, ContentCheck check,
                               const FileIdentity& copy) {
  return appender_->append(formatCheck(path, check, copy));
}

Status RunJournal::recordFlushed() {
  return appender_->append(formatFlushed());
}

}  // namespace vandrel::album
