#pragma once
// Where a target keeps its import journals. The journal's logic sees only
// this narrow interface, so an album on another machine can carry the same
// journal as one on a local disk.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vandrel::album {

// The journal of one run, open for appending.
class JournalAppender {
 public:
  virtual ~JournalAppender() = default;
  // Appends `line` and a line break in one write, or, where the store
  // writes lines in batches, to the batch.
  virtual Status append(std::string_view line) = 0;
  // Writes out a batch of lines appended and not yet written; nothing to do
  // where every line is written as it comes.
  virtual Status sync() { return {}; }
};

class JournalStore {
 public:
  virtual ~JournalStore() = default;
  // Hands over the text of every run's journal in turn, oldest run first,
  // each in one or more pieces of whole lines; none when the target has no
  // journal yet.
  virtual Status readRuns(const std::function<void(std::string_view text)>& each) = 0;
  // Creates the journal of a new run.
  virtual Result<std::unique_ptr<JournalAppender>> startRun() = 0;
};

// A new run's name: "20261215T174243Z-4242-k3j9x1", its start time (UTC),
// process and a random part, so that names sort by age and two runs never
// share one. In lower case, for albums that ignore case.
std::string newRunName();

// What ends the name of a run's journal file in a local album.
inline constexpr std::string_view kJournalSuffix = ".jsonl";

// The hidden folder at a target's root that holds what vandrel keeps there.
inline constexpr const char* kAlbumStateFolder = ".vandrel";

// The journals in "<root>/.vandrel/journal/", one file a run, named by
// the run's start time (UTC), process and a random part, so that names
// sort by age and two runs never share one.
class LocalJournalStore final : public JournalStore {
 public:
  explicit LocalJournalStore(std::string root) : root_(std::move(root)) {}
  Status readRuns(const std::function<void(std::string_view text)>& each) override;
  Result<std::unique_ptr<JournalAppender>> startRun() override;

  // The folder of the journals.
  std::string folder() const;

 private:
  std::string root_;
};

}  // namespace vandrel::album
