#include "album/journal.h"

#include <fmt/format.h>
#include <string.h>

#include <charconv>
#include <nlohmann/json.hpp>
#include <unordered_set>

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

// A card file with a fingerprint is known by it, its name and size: its
// capture time is the camera's wall clock read in the machine's zone, and a
// laptop taken to another zone would read another instant. One without (an
// import recorded before fingerprints, a sidecar) by its capture time.
std::string cardKey(const CardFile& card) {
  if (card.fingerprint != 0) {
    return fmt::format("{}\n{}\nf{:x}", card.name, card.size, card.fingerprint);
  }
  return fmt::format("{}\n{}\n{}", card.name, card.size, nanos(card.captured));
}

// Fields as this program writes them: compact, with the keys in order, so
// that a field is found without reading the line whole. A line written
// otherwise (by hand, or reformatted by a tool) is read whole.
constexpr std::string_view kKindField = R"("kind":")";
constexpr std::string_view kNameField = R"("name":")";
constexpr std::string_view kPathField = R"("path":")";
constexpr std::string_view kSizeField = R"("size":)";

// Reads fields of a line in the order they are written.
class FieldReader {
 public:
  explicit FieldReader(std::string_view line) : rest_(line) {}

  // The text of a string field without escapes, or none.
  std::optional<std::string_view> string(std::string_view field) {
    if (!skipPast(field)) return std::nullopt;
    const std::size_t end = rest_.find('"');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view value = rest_.substr(0, end);
    if (value.find('\\') != std::string_view::npos) return std::nullopt;
    rest_.remove_prefix(end);
    return value;
  }

  std::optional<std::int64_t> number(std::string_view field) {
    if (!skipPast(field)) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(rest_.data(), rest_.data() + rest_.size(), value);
    if (error != std::errc() || end == rest_.data()) return std::nullopt;
    rest_.remove_prefix(static_cast<std::size_t>(end - rest_.data()));
    return value;
  }

 private:
  // Looks for the field's first letter rather than its opening quote,
  // which a JSON line is full of: planning against a journal of a million
  // imports spent a third of its reading in memmem (bench/journal_bench.sh).
  bool skipPast(std::string_view field) {
    const std::string_view name = field.substr(1);
    for (std::size_t from = 1; from < rest_.size();) {
      const std::size_t at = rest_.find(name.front(), from);
      if (at == std::string_view::npos) return false;
      if (rest_[at - 1] == '"' && rest_.substr(at).starts_with(name)) {
        rest_.remove_prefix(at + name.size());
        return true;
      }
      from = at + 1;
    }
    return false;
  }

  std::string_view rest_;
};

std::uint64_t pathKey(std::string_view path) {
  return std::hash<std::string_view>{}(path);
}

// Whether the line speaks of no file that `only` holds: an import of
// another file, or a read-back of a copy no wanted import made (`paths`).
// What cannot be told without reading the line whole is not passed over.
bool passOver(std::string_view line, const CardSet& only,
              const std::unordered_set<std::uint64_t>& paths) {
  FieldReader fields(line);
  const std::optional<std::string_view> kind = fields.string(kKindField);
  if (!kind) return false;
  if (*kind == kCopied || *kind == kFound) {
    const std::optional<std::string_view> name = fields.string(kNameField);
    const std::optional<std::int64_t> size = name ? fields.number(kSizeField) : std::nullopt;
    return size && !only.mayHold(*name, *size);
  }
  if (*kind == kChecked) {
    const std::optional<std::string_view> path = fields.string(kPathField);
    return path && !paths.contains(pathKey(*path));
  }
  return false;
}

// The fingerprint's text form: 16 hex digits.
std::string fingerprintText(std::uint64_t fingerprint) {
  return fmt::format("{:016x}", fingerprint);
}

std::uint64_t fingerprintFrom(const json& j) {
  const auto field = j.find("fingerprint");
  if (field == j.end() || !field->is_string()) return 0;
  const std::string& text = field->get_ref<const std::string&>();
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

ImportRecord importFrom(const json& j) {
  ImportRecord record;
  record.card = {j.at("name").get<std::string>(), j.at("size").get<std::int64_t>(),
                 instant(j.at("captured").get<std::int64_t>()),
                 instant(j.at("modified").get<std::int64_t>()), fingerprintFrom(j),
                 j.contains("time_shift") ? j.at("time_shift").get<std::int64_t>() : 0};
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

// Reads one run's journal; with `only`, only the lines about its files,
// `paths` collecting the copies of the imports taken.
RunLines readRun(std::string_view text, const CardSet* only,
                 std::unordered_set<std::uint64_t>& paths) {
  RunLines run;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (only && passOver(line, *only, paths)) continue;
    const json j = json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("kind")) continue;
    try {
      const std::string_view kind = j.at("kind").get<std::string_view>();
      if (kind == kCopied || kind == kFound) {
        run.imports.push_back(importFrom(j));
        paths.insert(pathKey(run.imports.back().path));
      } else if (kind == kChecked) {
        run.checks.push_back(
            {run.imports.size(),
             {j.at("path").get<std::string>(), checkFrom(j.at("result").get<std::string_view>()),
              j.contains("copy_id") ? identityFrom(j.at("copy_id")) : FileIdentity{}}});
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

void CardSet::add(std::string_view name, std::int64_t size) {
  keys_.insert(key(name, size));
}

bool CardSet::mayHold(std::string_view name, std::int64_t size) const {
  return keys_.contains(key(name, size));
}

std::uint64_t CardSet::key(std::string_view name, std::int64_t size) {
  return std::hash<std::string_view>{}(name) ^
         (static_cast<std::uint64_t>(size) * 0x9E3779B97F4A7C15ULL);
}

std::string formatImport(const ImportRecord& record) {
  json j = {{"kind", record.found ? kFound : kCopied},
            {"name", record.card.name},
            {"size", record.card.size},
            {"captured", nanos(record.card.captured)},
            {"modified", nanos(record.card.modified)},
            {"source", record.source},
            {"source_id", identityJson(record.sourceIdentity)},
            {"hash", record.hash},
            {"path", record.path}};
  if (record.card.fingerprint != 0) j["fingerprint"] = fingerprintText(record.card.fingerprint);
  if (record.card.timeShift != 0) j["time_shift"] = record.card.timeShift;
  return dumpLine(j);
}

std::string formatCheck(std::string_view path, ContentCheck check, const FileIdentity& copy) {
  json j = {{"kind", kChecked}, {"path", path}, {"result", checkName(check)}};
  if (check == ContentCheck::Match) j["copy_id"] = identityJson(copy);
  return dumpLine(j);
}

std::string formatFlushed() {
  return dumpLine({{"kind", kFlushed}});
}

Result<ImportJournal> ImportJournal::load(JournalStore& store, const CopyExists& copyExists,
                                          const CardSet* only) {
  ImportJournal journal;
  std::unordered_set<std::uint64_t> paths;
  Status read =
      store.readRuns([&](std::string_view text) { journal.addRun(text, copyExists, only, paths); });
  if (!read) return std::unexpected(read.error());
  return journal;
}

ImportJournal ImportJournal::parse(std::span<const std::string> runs, const CopyExists& copyExists,
                                   const CardSet* only) {
  ImportJournal journal;
  std::unordered_set<std::uint64_t> paths;
  for (const std::string& text : runs) journal.addRun(text, copyExists, only, paths);
  return journal;
}

void ImportJournal::addRun(std::string_view text, const CopyExists& copyExists, const CardSet* only,
                           std::unordered_set<std::uint64_t>& paths) {
  RunLines run = readRun(text, only, paths);
  std::size_t next = 0;
  auto addUpTo = [&](std::size_t end) {
    for (; next < end; ++next) {
      ImportRecord& record = run.imports[next];
      // A copy recorded but never flushed may have died with the power.
      if (next >= run.flushed && !copyExists(record.path, record.card.size)) continue;
      add(std::move(record));
    }
  };
  for (auto& [before, check] : run.checks) {
    addUpTo(before);
    this->check(check.path, check.check, check.copy);
  }
  addUpTo(run.imports.size());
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
  // Another card's file of the same name, size and time (a second camera
  // of the same model, a card formatted and filled again) is another photo,
  // told apart by its fingerprint; an import recorded without one is known
  // by the rest.
  auto found = byCard_.find(cardKey(card));
  if (found == byCard_.end() && card.fingerprint != 0) {
    CardFile unmarked = card;
    unmarked.fingerprint = 0;
    found = byCard_.find(cardKey(unmarked));
  }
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
