#pragma once
// A stand-in for the reverse-geocoding service on 127.0.0.1: records every
// request it receives and answers each with the reply set last.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace vandrel::location {

class FakeNominatim {
 public:
  struct Request {
    std::string method;
    std::string target;  // path and query as sent
    std::string userAgent;
    std::chrono::steady_clock::time_point arrived;
  };
  struct Answer {
    int status = 200;
    std::string body = "{}";
    // Held back this long, or until the server stops.
    std::chrono::milliseconds delay{0};
  };

  FakeNominatim();
  ~FakeNominatim();

  // Base address, such as http://127.0.0.1:40123
  std::string url() const;
  void answer(Answer next);
  std::vector<Request> requests() const;

 private:
  mutable std::mutex mu;
  std::condition_variable stopping;
  bool stopped = false;
  Answer current;
  std::vector<Request> seen;
  std::unique_ptr<httplib::Server> server;
  int port = 0;
  std::thread loop;
};

// A reply body that names a town in a country.
std::string townReply(const std::string& town, const std::string& country);

}  // namespace vandrel::location
