/*
 * Asks a Nominatim server for the address at a position and turns the reply into a place name.
 * Reverse runs the steps in order: reverseUrl builds the request, Client::get fetches the body,
 * decodeReverseResponse picks the address fields out of the JSON, and placeName chooses among
 * them. A failed transfer, a status outside 200 to 299, an oversized body or malformed JSON comes
 * back as an error, while a well-formed reply without usable fields gives an empty name. Lookups
 * share one libcurl handle and take turns on it.
 */
#include "location/nominatim.h"

#include <curl/curl.h>
#include <fmt/core.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "base/quote.h"
#include "base/text.h"
#include "location/place_name.h"

namespace vandrel::location {

namespace {

constexpr const char* kUserAgent = "Vandrel/0.1";
// A reverse reply is a few kilobytes; a larger body is not the service talking.
constexpr size_t kMaxReplyBytes = 1 << 20;

bool isSuccess(long status) {
  return status >= 200 && status <= 299;
}

// Standard form encoding: unreserved characters stay, a blank becomes "+",
// every other byte is written as %XX.
std::string formEncode(std::string_view text) {
  std::string encoded;
  for (const char c : text) {
    // Unsigned, so that bytes above 127 do not turn negative: "ü" in UTF-8 becomes "%C3%BC", and
    // "de, en" becomes "de%2C+en".
    const auto byte = static_cast<unsigned char>(c);
    const bool alphanumeric =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alphanumeric || c == '-' || c == '_' || c == '.' || c == '~') {
      encoded += c;
    } else if (c == ' ') {
      encoded += '+';
    } else {
      encoded += fmt::format("%{:02X}", byte);
    }
  }
  return encoded;
}

struct Reply {
  CURL* handle = nullptr;
  std::string body;
  bool tooLarge = false;
};

// libcurl may call this several times for one body. Returning fewer bytes than were handed over
// makes it abort the transfer with a write error, so get looks at the status and `tooLarge` before
// the curl code.
size_t collectBody(char* data, size_t size, size_t count, void* userdata) {
  auto* reply = static_cast<Reply*>(userdata);
  long status = 0;
  curl_easy_getinfo(reply->handle, CURLINFO_RESPONSE_CODE, &status);
  if (!isSuccess(status)) return 0;  // the body of a refusal is of no use
  if (reply->body.size() + size * count > kMaxReplyBytes) {
    reply->tooLarge = true;
    return 0;
  }
  reply->body.append(data, size * count);
  return size * count;
}

// A missing or null member gives an empty text; a member of another type, such as a number,
// throws, which decodeReverseResponse turns into an error.
std::string textMember(const nlohmann::json::object_t& object, const char* key) {
  const auto member = object.find(key);
  if (member == object.end() || member->second.is_null()) return {};
  return member->second.get<std::string>();
}

}  // namespace

// One libcurl handle, kept so that its connection to the service is reused
// from one lookup to the next; the lock lets one call use it at a time.
struct nominatimGeocoder::Client {
  std::mutex mu;
  CURL* handle = nullptr;
  std::chrono::milliseconds timeout;

  explicit Client(std::chrono::milliseconds timeout) : timeout(timeout) {
    // Runs once, before any handle exists; later calls are thread-safe.
    static const bool initialized = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (initialized) handle = curl_easy_init();
  }
  // curl_easy_cleanup ignores a null handle, so this also holds when initialization failed.
  ~Client() { curl_easy_cleanup(handle); }

  Result<std::string> get(const std::string& url);
};

Result<std::string> nominatimGeocoder::Client::get(const std::string& url) {
  std::lock_guard lock(mu);
  if (handle == nullptr) return fail("http client could not be initialized");
  Reply reply;
  // The handle keeps its options between calls, so those that point into this call, such as the
  // write data and the error buffer, must be set anew each time.
  reply.handle = handle;
  char detail[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, kUserAgent);
  // Limits the whole transfer, redirects included. curl_easy_setopt is variadic, so numeric
  // options have to be passed as long.
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  // Keeps libcurl from using signals for its timeouts, which does not go well with several
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  // Neither the configured address nor a redirect can lead to another scheme, such as a local
  // file.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collectBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);
  const CURLcode code = curl_easy_perform(handle);
  // `detail` ends with this call, while the handle lives on and would keep pointing at it.
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);

  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // Status 0 means that no response arrived, so the curl code below explains the failure. For a
  // 429, collectBody has aborted the transfer, and the status says more than the resulting write
  // error.
  if (status != 0 && !isSuccess(status)) return fail(fmt::format("nominatim status {}", status));
  if (reply.tooLarge) return fail(fmt::format("nominatim reply exceeds {} bytes", kMaxReplyBytes));
  if (code != CURLE_OK) {
    const std::string reason = detail[0] != '\0' ? detail : curl_easy_strerror(code);
    return fail(fmt::format("get {}: {}", quote(url), reason));
  }
  return std::move(reply.body);
}

nominatimGeocoder::nominatimGeocoder(std::string baseUrl, std::chrono::milliseconds timeout)
    : baseUrl(std::move(baseUrl)), client(std::make_unique<Client>(timeout)) {}

// Defined here because destroying the client needs the complete Client type.
nominatimGeocoder::~nominatimGeocoder() = default;

Result<std::string> nominatimGeocoder::Reverse(double lat, double lon, const std::string& lang) {
  auto body = client->get(reverseUrl(baseUrl, lat, lon, lang));
  if (!body) return fail(body.error());
  auto reply = decodeReverseResponse(*body);
  if (!reply) return fail(reply.error());
  return placeName(*reply);
}

std::string reverseUrl(std::string_view baseUrl, double lat, double lon, const std::string& lang) {
  while (baseUrl.ends_with('/')) baseUrl.remove_suffix(1);
  std::string query;
  if (!lang.empty()) query = "accept-language=" + formEncode(lang) + "&";
  // Sends seven decimals although cacheKey rounds to four, so positions that share a key get the
  // name fetched for the first of them.
  query += fmt::format("addressdetails=1&format=jsonv2&lat={:.7f}&lon={:.7f}&zoom=10", lat, lon);
  return fmt::format("{}/reverse?{}", baseUrl, query);
}

Result<nominatimReverseResponse> decodeReverseResponse(std::string_view body) {
  try {
    const auto document = nlohmann::json::parse(body);
    nominatimReverseResponse reply;
    if (document.is_null()) return reply;
    // Throws when the document is not an object, for example an array; the handler below makes
    // that an error.
    const auto members = document.get<nlohmann::json::object_t>();
    reply.DisplayName = textMember(members, "display_name");
    const auto address = members.find("address");
    if (address == members.end() || address->second.is_null()) return reply;
    const auto parts = address->second.get<nlohmann::json::object_t>();
    // The values are assigned by position, so their order must match the fields of Address.
    reply.Address = {textMember(parts, "city"),    textMember(parts, "town"),
                     textMember(parts, "village"), textMember(parts, "municipality"),
                     textMember(parts, "county"),  textMember(parts, "state"),
                     textMember(parts, "country")};
    return reply;
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

std::string placeName(const nominatimReverseResponse& reply) {
  const auto& address = reply.Address;
  std::string_view place;
  // Goes from the smallest unit to the largest and stops at the first that is not blank: with a
  // blank City and the Town " Husum ", the place is "Husum" and the County is not looked at.
  for (const std::string* candidate : {&address.City, &address.Town, &address.Village,
                                       &address.Municipality, &address.County, &address.State}) {
    place = trimSpace(*candidate);
    if (!place.empty()) break;
  }
  std::string name = joinPlaceName(place, trimSpace(address.Country));
  if (!name.empty()) return name;
  return std::string(trimSpace(reply.DisplayName));
}

}  // namespace vandrel::location
