#include "remote/remote_journal_store.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "base/path.h"
#include "base/temporary_name.h"
#include "base/text.h"

namespace vandrel::remote {
namespace {

// The name of the piece `sequence` of the run `run`; zero-padded so that
// the pieces of a run sort in order.
std::string pieceName(const std::string& run, std::uint64_t sequence) {
  return fmt::format("{}.{:06}", run, sequence);
}

// A piece's run and place in it: "<run>.<digits>", or a local store's
// "<run>.jsonl" as the only piece. Anything else (a temporary file of a
// piece being written, which is hidden) is none.
std::optional<std::pair<std::string, std::uint64_t>> pieceOf(const std::string& name) {
  if (name.starts_with('.')) return std::nullopt;
  if (name.ends_with(album::kJournalSuffix)) {
    return std::pair(name.substr(0, name.size() - album::kJournalSuffix.size()), std::uint64_t{0});
  }
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  std::uint64_t sequence = 0;
  const char* end = name.data() + name.size();
  const auto [stop, error] = std::from_chars(name.data() + dot + 1, end, sequence);
  if (error != std::errc() || stop != end) return std::nullopt;
  return std::pair(name.substr(0, dot), sequence);
}

class RemoteAppender final : public album::JournalAppender {
 public:
  RemoteAppender(RemoteAlbum& album, std::stop_token token, RemoteJournalStore::Clock clock)
      : album_(&album),
        token_(std::move(token)),
        clock_(std::move(clock)),
        run_(album::newRunName()) {}

  Status append(std::string_view line) override {
    if (pending_.empty()) batchStarted_ = clock_();
    pending_ += line;
    pending_ += '\n';
    if (clock_() - batchStarted_ < RemoteJournalStore::kBatchAge) return {};
    return sync();
  }

  // Each try takes the next number, even after a failure: a write whose
  // answer was lost may have put its piece in place, and a record read
  // twice is the same record.
  Status sync() override {
    if (pending_.empty()) return {};
    if (!folderMade_) {
      if (Status made = album_->mkdir(token_, RemoteJournalStore::folder()); !made) {
        return fail(Error::wrap("write import journal", made.error()));
      }
      folderMade_ = true;
    }
    const std::string piece = joinPath(RemoteJournalStore::folder(), pieceName(run_, ++sequence_));
    if (Status written = album_->writeText(token_, pending_, piece, Replace::no); !written) {
      return fail(Error::wrap("write import journal", written.error()));
    }
    pending_.clear();
    return {};
  }

 private:
  RemoteAlbum* album_;
  std::stop_token token_;
  RemoteJournalStore::Clock clock_;
  std::string run_;
  std::string pending_;  // whole lines, each with its line break
  std::chrono::steady_clock::time_point batchStarted_;
  std::uint64_t sequence_ = 0;
  bool folderMade_ = false;
};

}  // namespace

std::string RemoteJournalStore::folder() {
  return joinPath(album::kAlbumStateFolder, "journal");
}

Status RemoteJournalStore::readRuns(const std::function<void(std::string_view text)>& each) {
  Result<std::vector<album::TreeEntry>> entries = album_->list(token_, folder());
  if (!entries) return fail(Error::wrap("read import journal", entries.error()));
  // Run -> its pieces' names by number; the run names sort by age.
  std::map<std::string, std::map<std::uint64_t, std::string>> runs;
  for (const album::TreeEntry& entry : *entries) {
    if (!entry.isFile) continue;
    if (std::optional<std::pair<std::string, std::uint64_t>> piece = pieceOf(entry.name)) {
      runs[piece->first][piece->second] = entry.name;
    }
  }
  std::string text;
  for (const auto& [run, pieces] : runs) {
    text.clear();
    for (const auto& [sequence, name] : pieces) {
      Result<std::string> read = album_->readText(token_, joinPath(folder(), name));
      if (!read) return fail(Error::wrap("read import journal", read.error()));
      text += *read;
    }
    each(text);
  }
  return {};
}

Result<std::unique_ptr<album::JournalAppender>> RemoteJournalStore::startRun() {
  return std::make_unique<RemoteAppender>(*album_, token_, clock_);
}

}  // namespace vandrel::remote
