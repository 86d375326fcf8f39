#pragma once
// What the tests that run `vandrel` into an album on a server share: the
// server itself, started by the test with `rclone serve webdav|sftp` and
// reached as "albumhost:albums" the way users define their remotes, and the
// check that the album it stored is the one a local import of the same card
// makes. What the server stored is read from its disk.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../remote/served_folder.h"
#include "album/journal_store.h"
#include "apply_card.h"
#include "child_process.h"
#include "testing/album_files.h"
#include "testing/scoped_env.h"

namespace vandrel::cli {

inline const std::string kAlbum = "albumhost:albums";

// The card's options with `target` for its local album folder.
inline std::vector<std::string> optionsInto(const ApplyCard& card, const std::string& target) {
  std::vector<std::string> options;
  for (const std::string& option : card.options()) {
    options.push_back(option == card.target() ? target : option);
  }
  return options;
}

// The arguments of `vandrel <command>` of the card into `target`, without
// network, with `more` added.
inline std::vector<std::string> commandLine(const ApplyCard& card, const std::string& command,
                                            const std::string& target,
                                            const std::vector<std::string>& more) {
  std::vector<std::string> args = {command};
  for (const std::string& option : optionsInto(card, target)) args.push_back(option);
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The files the card's import consists of: its photos and video, and each
// day folder's checksum list.
inline std::vector<std::string> wholeImport(const ApplyCard& card) {
  std::vector<std::string> files;
  for (const auto& [target, source] : card.expected()) files.push_back(target);
  for (const std::string& day : {kDay1, kDay2}) {
    files.push_back(day + "/" + transfer::kChecksumListName);
  }
  std::ranges::sort(files);
  return files;
}

// The card imported into its local album folder by `vandrel apply`, to be
// compared with an album elsewhere. A test whose run frees the card makes
// it before that run.
inline void importLocally(const ApplyCard& card) {
  const ChildResult local =
      runChild(VANDREL_BINARY, commandLine(card, "apply", card.target(), {"--yes"}));
  ASSERT_EQ(local.exitCode, 0) << local.err;
  card.expectAllCopied();
}

// The album below `root` holds what the card's local import holds: the same
// files under the same names, byte for byte, the checksum lists included,
// and nothing else.
inline void expectLikeTheLocalImport(const ApplyCard& card, const std::string& root) {
  EXPECT_EQ(testing::albumPaths(root), testing::albumPaths(card.target()));
  EXPECT_EQ(testing::albumPaths(root), wholeImport(card));
  for (const std::string& file : testing::albumPaths(card.target())) {
    EXPECT_EQ(readFile(root + "/" + file), readFile(card.targetFile(file))) << file;
  }
}

// Imports the card locally now, and compares the album below `root` with it.
inline void expectLikeALocalImport(const ApplyCard& card, const std::string& root) {
  importLocally(card);
  if (::testing::Test::HasFatalFailure()) return;
  expectLikeTheLocalImport(card, root);
}

// A server of the kind `server` serving the folder "served" beside the
// card, with the album in its folder "albums", defined as "albumhost:" for
// the programs the test runs while it lives. rclone's config is an empty
// file of the test's, so the developer's remotes stay out.
class AlbumServer {
 public:
  AlbumServer(const remote::Server& server, const ApplyCard& card)
      : card_(card), config_("RCLONE_CONFIG", card.dir.path("rclone.conf").c_str()) {
    writeFile(card.dir.path("rclone.conf"), "");
    fs::create_directories(card.dir.path("served"));
    const std::string key = card.dir.path("host_key");
    if (!server.webdav) {
      remote::outputOf({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key});
    }
    served_.emplace(server, card.dir.path("served"), key);
    for (const auto& [name, value] : remote::albumhostEnvironment(server, served_->port())) {
      env_.push_back(std::make_unique<testing::ScopedEnv>(name.c_str(), value.c_str()));
    }
  }

  // The album's folder on the server's disk, or a path below it.
  std::string onServer(const std::string& relative = "") const {
    return card_.dir.path("served/albums") + (relative.empty() ? "" : "/" + relative);
  }

 private:
  const ApplyCard& card_;
  testing::ScopedEnv config_;
  std::optional<remote::ServedFolder> served_;
  std::vector<std::unique_ptr<testing::ScopedEnv>> env_;
};

}  // namespace vandrel::cli
