/*
 * Pins down how command-line-like texts are sorted into local paths, remotes and errors, and how
 * remotes are printed without their secrets. The tables feed parseTarget, whose result has three
 * outcomes: an error, an empty optional for a local path, or a target split into fs and path.
 * Texts that begin with a colon and do not parse must be errors, while other texts that do not
 * parse as a remote count as local. A separate table checks that shownTarget masks secret values
 * and leaves the rest of the text as it was.
 */
#include "remote/remote_target.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "testing/scratch_dir.h"

namespace vandrel::remote {
namespace {

using testing::ScratchDir;

struct TargetCase {
  const char* value;
  std::optional<RemoteTarget> expected;  // none: a local path
};

class TargetKind : public ::testing::TestWithParam<TargetCase> {};

// A local path is a successful parse with an empty optional, so the result is checked for success
// before its kind. The kind check is an ASSERT because the lines after it dereference the inner
// optional.
TEST_P(TargetKind, TellsRemotesFromLocalPaths) {
  const TargetCase& c = GetParam();
  Result<std::optional<RemoteTarget>> target = parseTarget(c.value);
  ASSERT_TRUE(target) << target.error().text();
  ASSERT_EQ(target->has_value(), c.expected.has_value());
  if (!c.expected) return;
  EXPECT_EQ((*target)->fs, c.expected->fs);
  EXPECT_EQ((*target)->path, c.expected->path);
}

// `fs` keeps its closing colon, and `path` is what follows it, without a separator.
RemoteTarget remote(const char* fs, const char* path) {
  RemoteTarget target;
  target.fs = fs;
  target.path = path;
  return target;
}

// The first colon outside quotes ends the remote, so "my nas.2_x-y:a/b:c" gives the path "a/b:c".
// In `pass="a:b,""c"` the colon and comma are quoted and the doubled quote does not close the
// value; `fs` keeps the quoting verbatim. A slash before the colon, as in "dir/nas:albums", makes
// the text a local path.
INSTANTIATE_TEST_SUITE_P(
    Values, TargetKind,
    ::testing::Values(
        TargetCase{"", std::nullopt}, TargetCase{"/mnt/album", std::nullopt},
        TargetCase{"./nas:albums", std::nullopt}, TargetCase{"../nas:albums", std::nullopt},
        TargetCase{"photos", std::nullopt}, TargetCase{"dir/nas:albums", std::nullopt},
        TargetCase{" nas:albums", std::nullopt}, TargetCase{"nas :albums", std::nullopt},
        TargetCase{"-nas:albums", std::nullopt}, TargetCase{"n@s:albums", std::nullopt},
        // A named remote whose parameters do not parse is no remote to rclone.
        TargetCase{"nas,pass=\"x:albums", std::nullopt},
        TargetCase{"nas:albums", remote("nas:", "albums")}, TargetCase{"nas:", remote("nas:", "")},
        TargetCase{"my nas.2_x-y:a/b:c", remote("my nas.2_x-y:", "a/b:c")},
        TargetCase{"nas,pass=x:albums", remote("nas,pass=x:", "albums")},
        TargetCase{":local:/tmp/x", remote(":local:", "/tmp/x")},
        TargetCase{":sftp,host=h,user=u,pass=p:albums",
                   remote(":sftp,host=h,user=u,pass=p:", "albums")},
        TargetCase{":sftp,host=h,pass=\"a:b,\"\"c\":albums",
                   remote(":sftp,host=h,pass=\"a:b,\"\"c\":", "albums")},
        TargetCase{":s3,env_auth,region='eu:1':bucket/a",
                   remote(":s3,env_auth,region='eu:1':", "bucket/a")}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// A value that starts like a connection string is never taken for a folder
// name, and the error does not show the password it may hold.
class BrokenConnection : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(BrokenConnection, IsRefusedWithoutItsSecret) {
  const auto& [value, problem] = GetParam();
  Result<std::optional<RemoteTarget>> target = parseTarget(value);
  ASSERT_FALSE(target);
  EXPECT_NE(target.error().text().find(problem), std::string::npos) << target.error().text();
  EXPECT_EQ(target.error().text().find("secret"), std::string::npos) << target.error().text();
}

// Each row pairs a text with a fragment its error must contain. In the first row the leading colon
// does not count as the one that ends the remote.
INSTANTIATE_TEST_SUITE_P(
    Values, BrokenConnection,
    ::testing::Values(std::pair{":sftp,host=h,pass=secret", "no \":\" ends the remote"},
                      std::pair{":sftp,pass=\"secret:albums", "unterminated quoted value"},
                      std::pair{":sftp,pass=\"secret\"x:albums", "must be followed by"},
                      std::pair{":sftp,,pass=secret:albums", "invalid parameter name"},
                      std::pair{"::albums", "invalid remote name"},
                      std::pair{":sf/tp,pass=secret:albums", "invalid remote name"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The same text parses as a remote in the table above; here an existing entry of that name makes
// it local.
TEST(TargetKind, ExistingLocalPathStaysLocal) {
  ScratchDir scratch;
  std::filesystem::create_directory(scratch.path("nas:albums"));
  const std::filesystem::path before = std::filesystem::current_path();
  // The relative name is looked up from the working directory, which the whole process shares. It
  // is restored before the assertions, so a failed one cannot leave later tests in the scratch
  // folder.
  std::filesystem::current_path(scratch.root());
  Result<std::optional<RemoteTarget>> target = parseTarget("nas:albums");
  std::filesystem::current_path(before);
  ASSERT_TRUE(target);
  EXPECT_FALSE(target->has_value());
}

class ShownTarget : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(ShownTarget, HidesSecrets) {
  const auto& [value, shown] = GetParam();
  EXPECT_EQ(shownTarget(value), shown);
}

// A masked value is replaced whole, quotes included: 'x,y:z' becomes ***. Parameter names match in
// any letter case, as TOKEN shows, while access_key_id and key_file stay readable. Text after the
// remote's colon, or in a local path, is left alone even if it contains "pass=x".
INSTANTIATE_TEST_SUITE_P(
    Values, ShownTarget,
    ::testing::Values(std::pair{":sftp,host=h,user=u,pass=p:albums",
                                ":sftp,host=h,user=u,pass=***:albums"},
                      std::pair{":sftp,host=h,password='x,y:z':a", ":sftp,host=h,password=***:a"},
                      std::pair{":s3,access_key_id=AK,secret_access_key=SK,session_token=T:b",
                                ":s3,access_key_id=AK,secret_access_key=***,session_token=***:b"},
                      std::pair{":drive,Client_Secret=S,TOKEN=\"{\"\"a\"\":1}\":x",
                                ":drive,Client_Secret=***,TOKEN=***:x"},
                      std::pair{":sftp,env_auth,key_pass=p,key_file=/k:x",
                                ":sftp,env_auth,key_pass=***,key_file=/k:x"},
                      std::pair{"nas,pass=x:albums", "nas,pass=***:albums"},
                      std::pair{"nas:albums/pass=x", "nas:albums/pass=x"},
                      std::pair{"/tmp/a,pass=x:y", "/tmp/a,pass=x:y"},
                      // Broken texts are shown as far as they parse, the secret hidden.
                      std::pair{":sftp,pass=\"abc:albums", ":sftp,pass=***"},
                      std::pair{":sftp,host=h,pass=abc", ":sftp,host=h,pass=***"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace vandrel::remote
