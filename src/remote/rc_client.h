#pragma once
// A connection to rclone's remote-control server (see rc_server.h): calls
// its methods with JSON, and reads files back through it without holding
// them whole.
//
//   RcClient client(server->endpoint());
//   Result<Json> listing = client.call(token, "operations/list", {{"fs", fs}, {"remote", dir}});
//   Status read = client.read(token, fs, "2024/IMG_0001.JPG", [&](std::string_view bytes) {
//     hasher.update(bytes);
//     return Status{};
//   });
//
// A client keeps its connection open from one request to the next. It is
// used by one thread at a time: threads that talk to the server at the same
// time each make their own client.

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vandrel::remote {

using Json = nlohmann::json;

// Where a server listens and who it answers.
struct RcEndpoint {
  std::string url;  // "http://127.0.0.1:PORT/", with the closing slash
  std::string user;
  std::string password;
};

// Refusals a caller acts on; compare with `is`. Every refusal's text holds
// rclone's own words and the HTTP status.
const Error& ErrRcNotFound();      // 404: no such file, folder or job
const Error& ErrRcUnauthorized();  // 401: the server did not take the user and password

// Takes the bytes of a file as they arrive; an error stops the reading.
using ChunkSink = std::function<Status(std::string_view bytes)>;

class RcClient {
 public:
  // Each request gives up after `timeout`; zero sets no limit.
  explicit RcClient(RcEndpoint endpoint,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds::zero());
  ~RcClient();
  RcClient(const RcClient&) = delete;
  RcClient& operator=(const RcClient&) = delete;

  // Calls `method` ("operations/list") with `params` and returns rclone's
  // answer. A refusal fails with "<method>: <rclone's error> (HTTP <status>)";
  // a stopped `token` fails with ErrCanceled().
  Result<Json> call(std::stop_token token, std::string_view method,
                    const Json& params = Json::object());

  // Reads the file `path` (slash-separated, relative to the root of `fs`)
  // from the remote `fs` ("nas:", ":local:") and hands its bytes to `sink`
  // piece by piece. Fails with the sink's own error when the sink fails,
  // with ErrCanceled() when `token` stops, and with ErrRcNotFound() when
  // there is no such file. rclone's server cleans the path it is asked
  // for, so an `fs` holding "//" (a WebDAV url) cannot be read this way.
  Status read(std::stop_token token, std::string_view fs, std::string_view path,
              const ChunkSink& sink);

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace vandrel::remote
