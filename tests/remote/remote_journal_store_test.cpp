#include "remote/remote_journal_store.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "served_folder.h"

namespace vandrel::remote {
namespace {

using namespace std::chrono_literals;
using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using testing::readFile;
using testing::writeFile;

class JournalStoreTest : public ServedAlbumTest {
 protected:
  // A store whose batches age only as the test moves `now`.
  RemoteJournalStore makeStore() {
    return RemoteJournalStore(*album, {}, [this] { return now; });
  }

  std::unique_ptr<album::JournalAppender> startRun(RemoteJournalStore& store) {
    Result<std::unique_ptr<album::JournalAppender>> run = store.startRun();
    if (!run) ADD_FAILURE() << run.error().text();
    return run ? std::move(*run) : nullptr;
  }

  std::vector<std::string> runs(RemoteJournalStore& store) {
    std::vector<std::string> texts;
    Status read = store.readRuns([&](std::string_view text) { texts.emplace_back(text); });
    if (!read) ADD_FAILURE() << read.error().text();
    return texts;
  }

  // The pieces this process's runs wrote, by name.
  std::vector<std::string> ourPieces() {
    std::vector<std::string> ours;
    for (std::string& name : namesOnServer(".vandrel/journal")) {
      if (name.find("Z-" + std::to_string(::getpid()) + "-") != std::string::npos) {
        ours.push_back(std::move(name));
      }
    }
    return ours;
  }

  std::string piece(const std::string& name) {
    return readFile(onServer(".vandrel/journal/" + name));
  }

  std::chrono::steady_clock::time_point now;
};

// Where the journal lives: on each kind of server, or on the local backend.
struct Place {
  const char* name;
  const Server* server;  // null: rclone's local backend
};

void PrintTo(const Place& place, std::ostream* out) {
  *out << place.name;
}

class OnEveryPlace : public JournalStoreTest, public ::testing::WithParamInterface<Place> {
 protected:
  void SetUp() override {
    if (GetParam().server == nullptr) {
      openLocal();
    } else {
      open(*GetParam().server);
    }
  }
};

// Runs come back oldest first, each whole from its pieces in order; the
// hidden temporary file of a piece being written is not one.
TEST_P(OnEveryPlace, ReadsEachRunWholeOldestFirst) {
  putOnServer(".vandrel/journal/20200101T000000Z-1-aaaaaa.000002", "old 2\n");
  putOnServer(".vandrel/journal/20200101T000000Z-1-aaaaaa.000001", "old 1\n");
  putOnServer(".vandrel/journal/.20200101T000000Z-1-aaaaaa.000003.vandrel-Ab3xZ9", "torn");
  // A journal that a local disk's store wrote is a run of one piece.
  putOnServer(".vandrel/journal/20210101T000000Z-2-bbbbbb.jsonl", "local\n");

  RemoteJournalStore store = makeStore();
  std::unique_ptr<album::JournalAppender> first = startRun(store);
  std::unique_ptr<album::JournalAppender> second = startRun(store);
  ASSERT_TRUE(first && second);
  for (const auto& [run, line] : {std::pair{first.get(), "a 1"},
                                  {second.get(), "b 1"},
                                  {first.get(), "a 2"},
                                  {second.get(), "b 2"}}) {
    ASSERT_TRUE(run->append(line));
    Status synced = run->sync();
    ASSERT_TRUE(synced) << synced.error().text();
  }

  for (const std::string& name : ourPieces()) {
    EXPECT_THAT(name, MatchesRegex("[0-9]{8}T[0-9]{6}Z-[0-9]+-[a-z0-9]{6}\\.00000[12]"));
  }
  EXPECT_EQ(ourPieces().size(), 4u);
  // Runs begun in the same second are ordered by the random part of their
  // names.
  EXPECT_THAT(runs(store),
              AnyOf(ElementsAre("old 1\nold 2\n", "local\n", "a 1\na 2\n", "b 1\nb 2\n"),
                    ElementsAre("old 1\nold 2\n", "local\n", "b 1\nb 2\n", "a 1\na 2\n")));
}

INSTANTIATE_TEST_SUITE_P(Places, OnEveryPlace,
                         ::testing::Values(Place{"local", nullptr}, Place{"webdav", &kWebDav},
                                           Place{"sftp", &kSftp}),
                         [](const auto& info) { return std::string(info.param.name); });

// The batching does not depend on the server.
class JournalOnLocalDisk : public JournalStoreTest {
 protected:
  void SetUp() override { openLocal(); }
};

TEST_F(JournalOnLocalDisk, NoFolderNoRuns) {
  RemoteJournalStore store = makeStore();
  EXPECT_THAT(runs(store), IsEmpty());
}

TEST_F(JournalOnLocalDisk, WritesABatchOnceASecondOldAndWhatIsLeftOnSync) {
  RemoteJournalStore store = makeStore();
  std::unique_ptr<album::JournalAppender> run = startRun(store);
  ASSERT_TRUE(run);
  ASSERT_TRUE(run->append("1"));
  now += 500ms;
  ASSERT_TRUE(run->append("2"));
  EXPECT_THAT(ourPieces(), IsEmpty());
  now += 500ms;
  ASSERT_TRUE(run->append("3"));
  ASSERT_THAT(ourPieces(), ElementsAre(EndsWith(".000001")));
  EXPECT_EQ(piece(ourPieces()[0]), "1\n2\n3\n");

  ASSERT_TRUE(run->append("4"));
  EXPECT_EQ(ourPieces().size(), 1u);
  ASSERT_TRUE(run->sync());
  ASSERT_TRUE(run->sync()) << "nothing pending, nothing written";
  ASSERT_THAT(ourPieces(), ElementsAre(EndsWith(".000001"), EndsWith(".000002")));
  EXPECT_EQ(piece(ourPieces()[1]), "4\n");
  EXPECT_THAT(runs(store), ElementsAre("1\n2\n3\n4\n"));
}

// A file where the journal's folder belongs makes the writes fail until it
// is gone; no line is lost meanwhile.
TEST_F(JournalOnLocalDisk, FailedPieceKeepsItsLines) {
  RemoteJournalStore store = makeStore();
  std::unique_ptr<album::JournalAppender> run = startRun(store);
  ASSERT_TRUE(run);
  writeFile(onServer(".vandrel"), "in the way");
  ASSERT_TRUE(run->append("1"));
  now += 1s;
  EXPECT_FALSE(run->append("2"));
  EXPECT_FALSE(run->sync());

  std::filesystem::remove(onServer(".vandrel"));
  ASSERT_TRUE(run->append("3")) << "the batch is old, so it is written with this line";
  EXPECT_EQ(ourPieces().size(), 1u);
  EXPECT_THAT(runs(store), ElementsAre("1\n2\n3\n"));
}

}  // namespace
}  // namespace vandrel::remote
