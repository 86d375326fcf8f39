/*
 * Runs an HTTP server on a free loopback port in its own thread, logging GET requests and replying
 * with the current answer. The mutex guards the log, the answer and the stop flag, which the
 * server's threads share with the test. The constructor returns only once the server is running,
 * so url() is usable at once.
 */
#include "testing/fake_nominatim.h"

#include <httplib.h>
#include <stdlib.h>

#include <stdexcept>

namespace vandrel::location {

FakeNominatim::FakeNominatim() : server(std::make_unique<httplib::Server>()) {
  // A proxy set in the environment must not see requests meant for this machine.
  ::setenv("no_proxy", "127.0.0.1", 1);
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  server->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    std::unique_lock lock(mu);
    seen.push_back({request.method, request.target, request.get_header_value("User-Agent"),
                    std::chrono::steady_clock::now()});
    const Answer reply = current;
    // Waiting releases the mutex, so answer() and other requests proceed meanwhile. The reply was
    // copied before, so a later answer() does not change it.
    stopping.wait_for(lock, reply.delay, [this] { return stopped; });
    response.status = reply.status;
    response.set_content(reply.body, "application/json");
  });
  port = server->bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("fake service could not bind to 127.0.0.1");
  loop = std::thread([this] { server->listen_after_bind(); });
  // A stop that comes before the accept loop runs would be lost.
  while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeNominatim::~FakeNominatim() {
  {
    // Held replies are woken before the server stops; otherwise join would wait out their delays.
    std::lock_guard lock(mu);
    stopped = true;
  }
  stopping.notify_all();
  server->stop();
  loop.join();
}

std::string FakeNominatim::url() const {
  return "http://127.0.0.1:" + std::to_string(port);
}

void FakeNominatim::answer(Answer next) {
  std::lock_guard lock(mu);
  current = std::move(next);
}

std::vector<FakeNominatim::Request> FakeNominatim::requests() const {
  std::lock_guard lock(mu);
  return seen;
}

std::string townReply(const std::string& town, const std::string& country) {
  return R"({"display_name":"somewhere","address":{"town":")" + town + R"(","country":")" +
         country + R"("}})";
}

}  // namespace vandrel::location
