#include "album/journal.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "album/journal_store.h"
#include "testing/scratch_dir.h"

namespace vandrel::album {
namespace {

namespace fs = std::filesystem;
using ::testing::SizeIs;

Instant at(std::int64_t seconds) {
  return Instant(std::chrono::seconds(seconds));
}

ImportRecord imported(const std::string& name, const std::string& path, std::int64_t size = 100) {
  ImportRecord record;
  record.card = {name, size, at(1717225920), at(1717225921)};
  record.source = "/media/card/DCIM/100CANON/" + name;
  record.sourceIdentity = {2049, 77, size, {1717225921, 5}, {1717225922, 6}};
  record.hash = "00112233445566778899aabbccddeeff";
  record.path = path;
  return record;
}

bool anyCopyExists(const std::string&, std::int64_t) {
  return true;
}

bool noCopyExists(const std::string&, std::int64_t) {
  return false;
}

// A run recorded through the target's store is read back whole by a later
// one: the import with every field, and its read-back with the copy's
// identity.
TEST(ImportJournal, ReadsBackWhatARunRecorded) {
  testing::ScratchDir target;
  LocalJournalStore store(target.root());
  const ImportRecord record =
      imported("IMG_0001.JPG", "2024-06-01_x/2024-06-01_0912-1000_x/IMG_0001.JPG");
  const FileIdentity copy{2050, 99, 100, {1717225921, 5}, {1717300000, 7}};
  {
    auto run = RunJournal::start(store);
    ASSERT_TRUE(run);
    ASSERT_TRUE(run->recordImport(record));
    ASSERT_TRUE(run->recordFlushed());
    ASSERT_TRUE(run->recordCheck(record.path, ContentCheck::Match, copy));
  }
  auto journal = ImportJournal::load(store, noCopyExists);
  ASSERT_TRUE(journal) << journal.error().text();
  const ImportRecord* found = journal->find(record.card);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->card, record.card);
  EXPECT_EQ(found->source, record.source);
  EXPECT_EQ(found->sourceIdentity, record.sourceIdentity);
  EXPECT_EQ(found->hash, record.hash);
  EXPECT_EQ(found->path, record.path);
  EXPECT_FALSE(found->found);
  EXPECT_EQ(found->check, ContentCheck::Match);
  EXPECT_EQ(found->copyIdentity, copy);
  // The same name and size with another capture time is another photo.
  CardFile other = record.card;
  other.captured = at(1717225999);
  EXPECT_EQ(journal->find(other), nullptr);
}

// Each run writes a file of its own, and only once it has something to say.
TEST(ImportJournal, EachRunWritesItsOwnFileAndOnlyWhenItRecords) {
  testing::ScratchDir target;
  LocalJournalStore store(target.root());
  auto idle = RunJournal::start(store);
  ASSERT_TRUE(idle);
  EXPECT_FALSE(fs::exists(target.path(".vandrel")));
  auto first = RunJournal::start(store);
  auto second = RunJournal::start(store);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->recordImport(imported("A.JPG", "d/s/A.JPG")));
  ASSERT_TRUE(second->recordImport(imported("B.JPG", "d/s/B.JPG")));
  ASSERT_TRUE(first->recordFlushed());
  ASSERT_TRUE(second->recordFlushed());
  std::vector<std::string> runs;
  ASSERT_TRUE(store.readRuns([&](std::string_view text) { runs.emplace_back(text); }));
  EXPECT_THAT(runs, SizeIs(2));
  for (const std::string& text : runs) {
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  }
}

// Journal files sort by the UTC time their run began, whatever zone the
// run was in (the tests run in Europe/Zurich).
TEST(ImportJournal, NamesEachRunsFileByItsStartInUtc) {
  testing::ScratchDir target;
  LocalJournalStore store(target.root());
  auto run = RunJournal::start(store);
  ASSERT_TRUE(run && run->recordFlushed());
  const std::time_t now = std::time(nullptr);
  const std::string name = fs::directory_iterator(store.folder())->path().filename().string();
  std::tm stamp{};
  ASSERT_NE(::strptime(name.c_str(), "%Y%m%dT%H%M%SZ", &stamp), nullptr) << name;
  EXPECT_LE(std::abs(::timegm(&stamp) - now), 60) << name;
}

// What reading makes of lines it cannot take whole: they are left out,
// and the lines around them still count.
TEST(ImportJournal, SkipsLinesItCannotReadAndFieldsItDoesNotKnow) {
  const std::string good = formatImport(imported("A.JPG", "d/s/A.JPG"));
  const std::string flushed = formatFlushed();
  struct Case {
    const char* name;
    std::string text;
    bool knowsA;
  };
  std::string unknownField = good;
  unknownField.insert(1, R"("camera":"EOS R6","rating":5,)");
  std::string wrongType = good;
  wrongType.replace(wrongType.find(R"("size":100)"), 10, R"("size":"big")");
  const std::vector<Case> cases = {
      {"torn last line", flushed + "\n" + good.substr(0, good.size() / 2), false},
      {"torn line, then the run went on", good.substr(0, 40) + "\n" + good + "\n" + flushed + "\n",
       true},
      {"unknown field", unknownField + "\n" + flushed + "\n", true},
      {"unknown kind",
       R"({"kind":"renamed","path":"d/s/A.JPG"})"
       "\n" +
           good + "\n" + flushed + "\n",
       true},
      {"field of another type", wrongType + "\n" + flushed + "\n", false},
      {"no kind",
       R"({"name":"A.JPG"})"
       "\n" +
           flushed + "\n",
       false},
      {"not JSON", "\x01\xff garbage\n\n" + good + "\n" + flushed + "\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> runs{c.text};
    const ImportJournal journal = ImportJournal::parse(runs, noCopyExists);
    EXPECT_EQ(journal.find(imported("A.JPG", "").card) != nullptr, c.knowsA);
  }
}

// A run cut off before it said its copies reached the disk is trusted for
// a copy only where that copy is there.
TEST(ImportJournal, TrustsImportsNeverFlushedOnlyWhereTheCopyIsThere) {
  const ImportRecord flushedRecord = imported("A.JPG", "d/s/A.JPG");
  const ImportRecord kept = imported("B.JPG", "d/s/B.JPG");
  const ImportRecord lost = imported("C.JPG", "d/s/C.JPG");
  const std::vector<std::string> runs{formatImport(flushedRecord) + "\n" + formatFlushed() + "\n" +
                                      formatImport(kept) + "\n" + formatImport(lost) + "\n"};
  const ImportJournal journal =
      ImportJournal::parse(runs, [](const std::string& path, std::int64_t size) {
        return path == "d/s/B.JPG" && size == 100;
      });
  EXPECT_NE(journal.find(flushedRecord.card), nullptr);
  EXPECT_NE(journal.find(kept.card), nullptr);
  EXPECT_EQ(journal.find(lost.card), nullptr);
}

// A later run's word is the last: a file imported again is known by its
// new copy, and a read-back speaks of the copy it names.
TEST(ImportJournal, ALaterRunsImportAndReadBackWin) {
  const ImportRecord first = imported("A.JPG", "d/s/A.JPG");
  const ImportRecord again = imported("A.JPG", "d/t/A.JPG");
  const std::string flushed = formatFlushed() + "\n";
  const std::vector<std::string> runs{formatImport(first) + "\n" + flushed +
                                          formatCheck(first.path, ContentCheck::Match, {}) + "\n",
                                      formatImport(again) + "\n" + flushed,
                                      formatCheck(again.path, ContentCheck::Mismatch, {}) + "\n" +
                                          formatCheck("d/s/A.JPG", ContentCheck::Match, {}) + "\n"};
  const ImportJournal journal = ImportJournal::parse(runs, anyCopyExists);
  const ImportRecord* found = journal.find(first.card);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->path, "d/t/A.JPG");
  EXPECT_EQ(found->check, ContentCheck::Mismatch);
}

// Planning asks only for the card's files: the other lines are passed
// over, while a name that needs escapes or a line a tool reformatted is
// still found.
TEST(ImportJournal, ReadForSomeCardFilesKnowsThoseAlone) {
  const ImportRecord plain = imported("IMG_0001.JPG", "d/s/IMG_0001.JPG");
  const ImportRecord quoted = imported("IMG \"1\"\\.JPG", "d/s/IMG \"1\"\\.JPG");
  const ImportRecord reformatted = imported("IMG_0003.JPG", "d/s/IMG_0003.JPG");
  const ImportRecord other = imported("IMG_0001.JPG", "d/t/IMG_0001.JPG", 999);
  std::string spaced = formatImport(reformatted);
  for (std::size_t at = 0; (at = spaced.find("\":", at)) != std::string::npos; at += 3) {
    spaced.replace(at, 2, "\": ");
  }
  const std::vector<std::string> runs{formatImport(plain) + "\n" + formatImport(quoted) + "\n" +
                                      spaced + "\n" + formatImport(other) + "\n" + formatFlushed() +
                                      "\n" + formatCheck(plain.path, ContentCheck::Match, {}) +
                                      "\n" + formatCheck(quoted.path, ContentCheck::Mismatch, {}) +
                                      "\n" + formatCheck(other.path, ContentCheck::Match, {}) +
                                      "\n"};
  CardSet only;
  for (const ImportRecord* wanted : {&plain, &quoted, &reformatted}) {
    only.add(wanted->card.name, wanted->card.size);
  }
  const ImportJournal journal = ImportJournal::parse(runs, noCopyExists, &only);
  EXPECT_THAT(journal.records(), SizeIs(3));
  ASSERT_NE(journal.find(plain.card), nullptr);
  EXPECT_EQ(journal.find(plain.card)->check, ContentCheck::Match);
  ASSERT_NE(journal.find(quoted.card), nullptr);
  EXPECT_EQ(journal.find(quoted.card)->check, ContentCheck::Mismatch);
  EXPECT_NE(journal.find(reformatted.card), nullptr);
  EXPECT_EQ(journal.find(other.card), nullptr);
}

// A journal of a large archive: 100,000 imports over many runs are all
// known again.
TEST(ImportJournal, KnowsEveryImportOfALargeArchive) {
  constexpr int kFiles = 100'000;
  std::vector<std::string> runs;
  for (int i = 0; i < kFiles; ++i) {
    if (i % 1000 == 0) runs.emplace_back();
    ImportRecord record =
        imported(fmt::format("IMG_{:06}.JPG", i), fmt::format("d/s/IMG_{:06}.JPG", i));
    record.card.captured = at(1717225920 + i);
    runs.back() += formatImport(record) + "\n";
    if (i % 1000 == 999) runs.back() += formatFlushed() + "\n";
  }
  const ImportJournal journal = ImportJournal::parse(runs, noCopyExists);
  EXPECT_THAT(journal.records(), SizeIs(kFiles));
  for (int i : {0, 54321, kFiles - 1}) {
    CardFile card = imported(fmt::format("IMG_{:06}.JPG", i), "").card;
    card.captured = at(1717225920 + i);
    EXPECT_NE(journal.find(card), nullptr) << i;
  }
}

// Two cards' files of one name, size and capture time (twin cameras, a card
// filled again) are told apart by their fingerprints; an import recorded
// before fingerprints were written is known by the rest.
TEST(ImportJournal, TellsFilesApartByTheirFingerprints) {
  ImportRecord marked = imported("IMG_0001.JPG", "d/s/IMG_0001.JPG");
  marked.card.fingerprint = 0xaaaa;
  ImportRecord unmarked = imported("IMG_0002.JPG", "d/s/IMG_0002.JPG");
  const std::vector<std::string> runs = {formatImport(marked) + "\n" + formatImport(unmarked) +
                                         "\n" + formatFlushed() + "\n"};
  const ImportJournal journal = ImportJournal::parse(runs, noCopyExists);

  const struct {
    const char* what;
    const ImportRecord& record;
    std::uint64_t fingerprint;
    bool known;
  } cases[] = {
      {"the same fingerprint", marked, 0xaaaa, true},
      {"another fingerprint", marked, 0xbbbb, false},
      {"a card file whose first bytes could not be read", marked, 0, false},
      {"an import recorded without one", unmarked, 0xbbbb, true},
      {"planned where the machine is in another zone", marked, 0xaaaa, true},
  };
  for (const auto& c : cases) {
    CardFile card = c.record.card;
    card.fingerprint = c.fingerprint;
    if (std::string_view(c.what).starts_with("planned where"))
      card.captured += std::chrono::hours(9);
    const ImportRecord* found = journal.find(card);
    EXPECT_EQ(found != nullptr, c.known) << c.what;
    if (found) {
      EXPECT_EQ(found->path, c.record.path) << c.what;
    }
  }
  EXPECT_NE(formatImport(marked).find(R"("fingerprint":"000000000000aaaa")"), std::string::npos);
  // A corrected camera clock is recorded with the file.
  ImportRecord shifted = marked;
  shifted.card.timeShift = -3600;
  const ImportJournal again =
      ImportJournal::parse(std::vector{formatImport(shifted) + "\n"}, anyCopyExists);
  ASSERT_NE(again.find(shifted.card), nullptr);
  EXPECT_EQ(again.find(shifted.card)->card.timeShift, -3600);
}

// Both twins imported: each is known again as itself.
TEST(ImportJournal, KeepsBothTwinsImports) {
  ImportRecord first = imported("IMG_0001.JPG", "d/s/IMG_0001.JPG");
  first.card.fingerprint = 1;
  ImportRecord second = imported("IMG_0001.JPG", "d/s/IMG_0001_2.JPG");
  second.card.fingerprint = 2;
  const std::vector<std::string> runs = {formatImport(first) + "\n" + formatFlushed() + "\n",
                                         formatImport(second) + "\n" + formatFlushed() + "\n"};
  const ImportJournal journal = ImportJournal::parse(runs, noCopyExists);
  ASSERT_NE(journal.find(first.card), nullptr);
  ASSERT_NE(journal.find(second.card), nullptr);
  EXPECT_EQ(journal.find(first.card)->path, first.path);
  EXPECT_EQ(journal.find(second.card)->path, second.path);
}

// Only regular files of a journal's size are read as journals: anything
// else put in the folder (a device, a pipe, a link, a huge sparse file)
// is passed over without a word, and a journal folder that is a link is
// refused, since the journal would be read and written elsewhere.
TEST(LocalJournalStore, ReadsOnlyRegularFilesOfAJournalsSize) {
  testing::ScratchDir target;
  LocalJournalStore store(target.root());
  {
    auto run = RunJournal::start(store);
    ASSERT_TRUE(run && run->recordImport(imported("A.JPG", "d/s/A.JPG")));
  }
  const std::string folder = store.folder();
  ASSERT_EQ(::mkfifo((folder + "/fifo.jsonl").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", folder + "/zero.jsonl");
  fs::create_symlink(target.path("elsewhere.jsonl"), folder + "/link.jsonl");
  std::ofstream(target.path("elsewhere.jsonl")) << formatImport(imported("B.JPG", "d/s/B.JPG"));
  { std::ofstream huge(folder + "/huge.jsonl"); }
  fs::resize_file(folder + "/huge.jsonl", std::uintmax_t{20} << 30);  // sparse

  std::string read;
  ASSERT_TRUE(store.readRuns([&](std::string_view text) { read += text; }));

  EXPECT_EQ(read, formatImport(imported("A.JPG", "d/s/A.JPG")) + "\n");
}

TEST(LocalJournalStore, RefusesStateFoldersThatAreLinks) {
  for (const char* linked : {".vandrel", ".vandrel/journal"}) {
    SCOPED_TRACE(linked);
    testing::ScratchDir target;
    const std::string elsewhere = target.path("elsewhere");
    fs::create_directories(elsewhere);
    fs::create_directories(fs::path(target.path(linked)).parent_path());
    fs::create_directory_symlink(elsewhere, target.path(linked));
    LocalJournalStore store(target.path());

    Status read = store.readRuns([](std::string_view) {});
    ASSERT_FALSE(read);
    EXPECT_THAT(read.error().text(), ::testing::HasSubstr("is a symbolic link"));
    auto run = RunJournal::start(store);
    ASSERT_TRUE(run);
    Status written = run->recordImport(imported("A.JPG", "d/s/A.JPG"));
    ASSERT_FALSE(written);
    EXPECT_THAT(written.error().text(), ::testing::HasSubstr("is a symbolic link"));
    EXPECT_TRUE(fs::is_empty(elsewhere));
  }
}

// A journal larger than the pieces it is handed over in comes whole, line
// by line, each line in one piece.
TEST(LocalJournalStore, HandsOverALargeJournalInPiecesOfWholeLines) {
  testing::ScratchDir target;
  LocalJournalStore store(target.root());
  std::string all;
  {
    auto run = RunJournal::start(store);
    ASSERT_TRUE(run);
    for (int i = 0; i < 30'000; ++i) {
      const ImportRecord record =
          imported(fmt::format("IMG_{:06}.JPG", i), fmt::format("d/s/IMG_{:06}.JPG", i));
      ASSERT_TRUE(run->recordImport(record));
      all += formatImport(record) + "\n";
    }
  }
  ASSERT_GT(all.size(), std::size_t{4} << 20);
  std::string read;
  int pieces = 0;
  ASSERT_TRUE(store.readRuns([&](std::string_view text) {
    EXPECT_TRUE(text.ends_with('\n'));
    read += text;
    ++pieces;
  }));
  EXPECT_GT(pieces, 1);
  EXPECT_EQ(read, all);
}

}  // namespace
}  // namespace vandrel::album
