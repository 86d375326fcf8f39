#pragma once
// What a test of rclone's remote-control server starts from: the installed
// rclone, a scratch folder, and a config of the test's own. The config file
// is empty, so the developer's remotes stay out, and the remote "testlocal:"
// is defined through the environment, the way users define remotes for a run.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "remote/rc_server.h"
#include "testing/scoped_env.h"
#include "testing/scratch_dir.h"

namespace vandrel::remote {

inline constexpr const char* kRclone = "/usr/bin/rclone";

class RcTest : public ::testing::Test {
 protected:
  RcTest() { testing::writeFile(configFile_, ""); }

  // A running server; the test fails when it does not start.
  std::unique_ptr<RcServer> startServer() {
    Result<std::unique_ptr<RcServer>> server = RcServer::start({}, kRclone);
    if (!server) ADD_FAILURE() << server.error().text();
    return server ? std::move(*server) : nullptr;
  }

  testing::ScratchDir scratch;

 private:
  std::string configFile_ = scratch.path("rclone.conf");
  testing::ScopedEnv config_{"RCLONE_CONFIG", configFile_.c_str()};
  testing::ScopedEnv remote_{"RCLONE_CONFIG_TESTLOCAL_TYPE", "local"};
};

}  // namespace vandrel::remote
