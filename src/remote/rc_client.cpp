#include "remote/rc_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <initializer_list>
#include <optional>
#include <utility>

#include "base/cancel.h"
#include "base/quote.h"
#include "base/text.h"

namespace vandrel::remote {
namespace {

bool isSuccess(long status) {
  return status >= 200 && status <= 299;
}

bool isUnreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Every byte but the unreserved ones and those in `keep` as %XX.
std::string percentEncoded(std::string_view text, std::string_view keep = "") {
  std::string encoded;
  for (const char c : text) {
    if (isUnreserved(c) || keep.find(c) != std::string_view::npos) {
      encoded += c;
    } else {
      encoded += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return encoded;
}

// rclone refuses with {"error": "...", "status": N}; a refusal that is not
// rclone's (the server's own "Unauthorized") is quoted by its first line.
Error refusal(std::string_view what, long status, std::string_view body) {
  std::string reason;
  const Json answer = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (const auto error = answer.is_object() ? answer.find("error") : answer.end();
      error != answer.end() && error->is_string()) {
    reason = error->get<std::string>();
  } else {
    reason = trimSpace(body.substr(0, body.find('\n')));
  }
  std::string text = fmt::format("{}: {} (HTTP {})", what, reason, status);
  if (status == 404) return Error::tagged(std::move(text), ErrRcNotFound());
  if (status == 401) return Error::tagged(std::move(text), ErrRcUnauthorized());
  return Error(std::move(text));
}

// One request on its way: where its answer goes, and how it may stop.
struct Transfer {
  CURL* handle = nullptr;
  std::stop_token token;
  const ChunkSink* sink = nullptr;  // none: the answer is collected in `body`
  std::string body;                 // the answer, or a refusal of a read
  std::optional<Error> sinkError;
};

// Returning less than it was given makes curl stop the transfer.
size_t receive(char* data, size_t size, size_t count, void* userdata) {
  auto& transfer = *static_cast<Transfer*>(userdata);
  const std::string_view bytes(data, size * count);
  long status = 0;
  curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
  if (transfer.sink == nullptr || !isSuccess(status)) {
    transfer.body.append(bytes);
    return bytes.size();
  }
  if (bytes.empty()) return 0;
  if (Status taken = (*transfer.sink)(bytes); !taken) {
    transfer.sinkError = taken.error();
    return 0;
  }
  // A sink that stops the token sees no further bytes.
  return transfer.token.stop_requested() ? 0 : bytes.size();
}

// curl asks about once a second while it waits, and after every piece.
int keepGoing(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(userdata)->token.stop_requested() ? 1 : 0;
}

}  // namespace

const Error& ErrRcNotFound() {
  static const Error notFound("not found");
  return notFound;
}

const Error& ErrRcUnauthorized() {
  static const Error unauthorized("unauthorized");
  return unauthorized;
}

// The curl handle, kept so that its connection is reused from one request
// to the next.
struct RcClient::Connection {
  RcEndpoint endpoint;
  CURL* handle = nullptr;
  curl_slist* jsonHeaders = nullptr;

  Connection(RcEndpoint endpoint, std::chrono::milliseconds timeout);
  ~Connection() {
    curl_slist_free_all(jsonHeaders);
    curl_easy_cleanup(handle);
  }
  Status perform(Transfer& transfer, std::string_view what);
};

RcClient::Connection::Connection(RcEndpoint endpoint, std::chrono::milliseconds timeout)
    : endpoint(std::move(endpoint)) {
  // Runs once, before any handle exists; later calls are thread-safe.
  static const bool initialized = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialized) return;
  handle = curl_easy_init();
  if (handle == nullptr) return;
  curl_easy_setopt(handle, CURLOPT_USERNAME, this->endpoint.user.c_str());
  curl_easy_setopt(handle, CURLOPT_PASSWORD, this->endpoint.password.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http");
  // The server is on this machine: a proxy set in the environment must not
  // see the requests, nor the password they carry.
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, receive);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, keepGoing);
  // rclone reads a body of another type as a form. "Expect:" stops curl from
  // waiting for a go-ahead before it sends a large body.
  for (const char* header : {"Content-Type: application/json", "Expect:"}) {
    curl_slist* longer = curl_slist_append(jsonHeaders, header);
    if (longer == nullptr) {
      curl_slist_free_all(std::exchange(jsonHeaders, nullptr));
      return;
    }
    jsonHeaders = longer;
  }
}

Status RcClient::Connection::perform(Transfer& transfer, std::string_view what) {
  if (Status open = checkCanceled(transfer.token); !open) return open;
  if (handle == nullptr || jsonHeaders == nullptr) {
    return fail(fmt::format("{}: the http client could not be initialized", what));
  }
  transfer.handle = handle;
  char detail[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);
  const CURLcode code = curl_easy_perform(handle);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  if (transfer.sinkError) return fail(*transfer.sinkError);
  if (code != CURLE_OK && transfer.token.stop_requested()) return fail(ErrCanceled());
  if (code != CURLE_OK) {
    return fail(fmt::format("{}: {}", what, detail[0] != '\0' ? detail : curl_easy_strerror(code)));
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (!isSuccess(status)) return fail(refusal(what, status, transfer.body));
  return {};
}

RcClient::RcClient(RcEndpoint endpoint, std::chrono::milliseconds timeout)
    : connection_(std::make_unique<Connection>(std::move(endpoint), timeout)) {}

RcClient::~RcClient() = default;

Result<Json> RcClient::call(std::stop_token token, std::string_view method, const Json& params) {
  std::string request;
  try {
    request = params.dump();
  } catch (const Json::exception& e) {
    // Text that is not UTF-8, a file name say, has no JSON form.
    return fail(fmt::format("{}: {}", method, e.what()));
  }
  CURL* handle = connection_->handle;
  const std::string url = connection_->endpoint.url + std::string(method);
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.c_str());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.size()));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, connection_->jsonHeaders);
  Transfer transfer;
  transfer.token = std::move(token);
  if (Status done = connection_->perform(transfer, method); !done) return fail(done.error());
  Json answer = Json::parse(transfer.body, nullptr, /*allow_exceptions=*/false);
  if (answer.is_discarded()) return fail(fmt::format("{}: the answer is not JSON", method));
  return answer;
}

Status RcClient::read(std::stop_token token, std::string_view fs, std::string_view path,
                      const ChunkSink& sink) {
  // rclone takes the remote in brackets before the path; each is decoded
  // before use, so every separator of a connection string may be escaped.
  const std::string url = fmt::format("{}%5B{}%5D/{}", connection_->endpoint.url,
                                      percentEncoded(fs), percentEncoded(path, "/"));
  CURL* handle = connection_->handle;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  Transfer transfer;
  transfer.token = std::move(token);
  transfer.sink = &sink;
  return connection_->perform(transfer, fmt::format("read {}", quote(path)));
}

}  // namespace vandrel::remote
