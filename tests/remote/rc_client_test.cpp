/*
 * Runs the client against a real rclone server and checks that failures keep their cause. Each
 * test gets a server of its own from the fixture, builds a client from its endpoint, and provokes
 * one kind of failure: a refusal by rclone, a sink that stops a read, wrong credentials, or
 * parameters that cannot be sent. Both ways in are covered, call for JSON answers and read for
 * file contents. Errors are compared by identity with is() and by their text, since callers may
 * branch on the first and people read the second.
 */
#include "remote/rc_client.h"

#include <gmock/gmock.h>

#include "base/cancel.h"
#include "rc_fixture.h"

namespace vandrel::remote {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using testing::writeFile;

// A fatal failure in SetUp makes GoogleTest skip the test body, so the tests use server without
// checking it again.
class RcClientTest : public RcTest {
 protected:
  void SetUp() override {
    server = startServer();
    ASSERT_TRUE(server);
  }
  // As a member of the derived class it is destroyed before the fixture's scratch folder and
  // environment settings, which the server depends on.
  std::unique_ptr<RcServer> server;
};

struct Refusal {
  const char* method;
  const char* fs;
  // Whether the error must count as ErrRcNotFound: expected for status 404 and not for 500, so a
  // misconfigured remote is not taken for a missing file.
  bool notFound;
  const char* words;  // rclone's, with the status
};

class RcRefusal : public RcClientTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RcRefusal, CarriesRclonesWordsAndStatus) {
  const Refusal& r = GetParam();
  Result<Json> answer =
      RcClient(server->endpoint()).call({}, r.method, {{"fs", r.fs}, {"remote", "missing.jpg"}});
  ASSERT_FALSE(answer);
  // Compared in both directions: a refusal for another reason must not match ErrRcNotFound either.
  EXPECT_EQ(answer.error().is(ErrRcNotFound()), r.notFound);
  EXPECT_THAT(answer.error().text(), AllOf(HasSubstr(r.method), HasSubstr(r.words)));
}

INSTANTIATE_TEST_SUITE_P(Calls, RcRefusal,
                         ::testing::Values(Refusal{"operations/deletefile", ":local:/", true,
                                                   "object not found (HTTP 404)"},
                                           Refusal{
                                               "operations/stat", "nosuchremote:", false,
                                               "didn't find section in config file (HTTP 500)"}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(RcClientTest, ReadOfMissingFileIsNotFound) {
  RcClient client(server->endpoint());
  Status read = client.read({}, ":local:" + scratch.root(), "missing.jpg",
                            [](std::string_view) { return Status{}; });
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().is(ErrRcNotFound()));
  EXPECT_THAT(read.error().text(), HasSubstr("object not found (HTTP 404)"));
}

// A sink that fails, or one that stops the run, ends the read at once.
TEST_F(RcClientTest, ReadStopsWithItsSink) {
  // 1 MiB is more than one piece of a read, so a count of one below shows that the read stopped
  // early rather than ran out of data.
  writeFile(scratch.path("big.jpg"), std::string(1 << 20, 'x'));
  const Error full("disk full");
  RcClient client(server->endpoint());
  for (const bool byToken : {false, true}) {
    // A stop request cannot be withdrawn, so each round needs a fresh source.
    std::stop_source cancel;
    int pieces = 0;
    Status read = client.read(cancel.get_token(), ":local:" + scratch.root(), "big.jpg",
                              [&](std::string_view) -> Status {
                                ++pieces;
                                // In the first round the sink's own error ends the read. In the
                                // second the sink reports success, so the client has to notice the
                                // token by itself before it hands over another piece.
                                if (!byToken) return fail(full);
                                cancel.request_stop();
                                return {};
                              });
    ASSERT_FALSE(read);
    // The sink's error must come back as the same error, not wrapped into one that is() no longer
    // recognises.
    EXPECT_TRUE(read.error().is(byToken ? ErrCanceled() : full)) << read.error().text();
    EXPECT_EQ(pieces, 1);
  }
  // The connection serves on after a stopped read.
  EXPECT_TRUE(client.call({}, "core/version"));
}

struct Credentials {
  const char* user;
  const char* password;
};

class WrongCredentials : public RcClientTest, public ::testing::WithParamInterface<Credentials> {};

// Without the server's own user and password nothing is answered: not the
// remotes' passwords (config/dump), not a file.
TEST_P(WrongCredentials, AreRefused) {
  writeFile(scratch.path("a.jpg"), "photo");
  RcEndpoint endpoint = server->endpoint();
  // A null user keeps the server's real one, so that only the password is wrong; an empty string
  // replaces it.
  if (GetParam().user != nullptr) endpoint.user = GetParam().user;
  endpoint.password = GetParam().password;
  RcClient client(endpoint);

  Result<Json> answer = client.call({}, "config/dump");
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().is(ErrRcUnauthorized()));
  EXPECT_THAT(answer.error().text(), HasSubstr("(HTTP 401)"));
  // File contents are fetched by a separate method, so the refusal is checked there as well, with
  // a file that does exist.
  Status read = client.read({}, ":local:" + scratch.root(), "a.jpg",
                            [](std::string_view) { return Status{}; });
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().is(ErrRcUnauthorized()));
}

// The first row has the right user with a wrong password, the second an empty login.
INSTANTIATE_TEST_SUITE_P(Logins, WrongCredentials,
                         ::testing::Values(Credentials{nullptr, "not the password"},
                                           Credentials{"", ""}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(RcClientTest, ParametersWithoutJsonFormFail) {
  // The byte 0xff occurs nowhere in valid UTF-8, which JSON text requires, so the parameters
  // cannot be written out. That has to come back as an error naming the method, not as an
  // exception.
  Result<Json> answer = RcClient(server->endpoint())
                            .call({}, "operations/stat", {{"fs", ":local:/"}, {"remote", "\xff"}});
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error().text(), HasSubstr("operations/stat: "));
}

}  // namespace
}  // namespace vandrel::remote
