/*
 * Runs the Nominatim client against a fake service and checks both directions: the request it
 * sends for a position and a language, and the name or error it makes of the reply. Cases in a
 * table share one service, so an answer has to be set before the call it is meant for.
 */
#include "location/nominatim.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/fake_nominatim.h"

namespace vandrel::location {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

TEST(NominatimGeocoder, SendsTheQueryInSortedFormEncoding) {
  FakeNominatim service;
  struct Case {
    std::string base;  // appended to the service's address
    double lat, lon;
    std::string lang, target;
  };
  // Parameters come in alphabetical order, and an empty language leaves accept-language out.
  // Coordinates have seven decimals. Blanks turn into + and other special bytes into percent
  // codes: the two bytes of ä give %C3%A4. Slashes at the end of the base are dropped, so /osm//
  // leads to /osm/reverse.
  for (const auto& c : std::vector<Case>{
           {"", 46.0207, 7.7491, "de",
            "/reverse?accept-language=de&addressdetails=1&format=jsonv2&lat=46.0207000&"
            "lon=7.7491000&zoom=10"},
           {"/", -33.8688, 151.2093, "",
            "/reverse?addressdetails=1&format=jsonv2&lat=-33.8688000&lon=151.2093000&zoom=10"},
           {"/osm//", 0.5, -0.25, "de-CH, en;q=0.5",
            "/osm/reverse?accept-language=de-CH%2C+en%3Bq%3D0.5&addressdetails=1&format=jsonv2&"
            "lat=0.5000000&lon=-0.2500000&zoom=10"},
           {"", 1, 2, "\xC3\xA4/x",
            "/reverse?accept-language=%C3%A4%2Fx&addressdetails=1&format=jsonv2&lat=1.0000000&"
            "lon=2.0000000&zoom=10"},
       }) {
    nominatimGeocoder geocoder(service.url() + c.base, 2s);
    ASSERT_TRUE(geocoder.Reverse(c.lat, c.lon, c.lang)) << c.target;
    // The service keeps the requests of earlier cases, so the one just sent is the last.
    const auto seen = service.requests().back();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, c.target);
    EXPECT_EQ(seen.userAgent, "Vandrel/0.1");
  }
}

TEST(NominatimGeocoder, CondensesTheReplyToPlaceAndCountry) {
  FakeNominatim service;
  nominatimGeocoder geocoder(service.url(), 2s);
  struct Case {
    std::string body, name;
  };
  // City goes before town, town before village and county before state. A value of nothing but
  // blanks, a no-break space included, is passed over. The country follows after a tab, or stands
  // alone when there is no place. display_name serves when the address yields nothing, and a reply
  // without any of these gives an empty name, not an error.
  for (const auto& c : std::vector<Case>{
           {townReply("T\xC3\xA4sch", "Schweiz/Suisse/Svizzera/Svizra"),
            "T\xC3\xA4sch\tSchweiz/Suisse/Svizzera/Svizra"},
           {R"({"address":{"county":"Bezirk Visp","state":"Wallis","country":"Schweiz"}})",
            "Bezirk Visp\tSchweiz"},
           {R"({"address":{"state":"Wallis"}})", "Wallis"},
           {R"({"address":{"country":" Schweiz "}})", "Schweiz"},
           {R"({"address":{"city":"  ","town":"Visp","village":"Eyholz"}})", "Visp"},
           {R"({"address":{"city":"\u00a0","town":"Visp"}})", "Visp"},
           {R"({"address":{"city":"Bern","town":"Visp","country":"Schweiz"}})", "Bern\tSchweiz"},
           {R"({"display_name":"Matterhorn, Zermatt ","address":{"road":"x"}})",
            "Matterhorn, Zermatt"},
           {R"({"place_id":1,"address":null,"lat":"46.0"})", ""},
           {R"({})", ""},
           {R"(null)", ""},
       }) {
    service.answer({.body = c.body});
    auto name = geocoder.Reverse(46, 7, "de");
    ASSERT_TRUE(name) << c.body << ": " << name.error().text();
    EXPECT_EQ(*name, c.name) << c.body;
  }
}

TEST(NominatimGeocoder, FailsOnRefusalsAndUnreadableReplies) {
  FakeNominatim service;
  nominatimGeocoder geocoder(service.url(), 2s);
  struct Case {
    FakeNominatim::Answer answer;
    std::string error;
  };
  // A bad status fails even with a readable body, as the 503 shows. An empty body is an error,
  // unlike a null. The last body is 2 << 20 = 2097152 blanks, twice the limit.
  for (const auto& c : std::vector<Case>{
           {{.status = 429, .body = "slow down"}, "nominatim status 429"},
           {{.status = 503, .body = R"({"address":{"town":"Visp"}})"}, "nominatim status 503"},
           {{.status = 404, .body = ""}, "nominatim status 404"},
           {{.body = "<html>busy</html>"}, "[json.exception.parse_error.101]"},
           {{.body = ""}, "[json.exception.parse_error.101]"},
           {{.body = R"(["Visp"])"}, "type must be object, but is array"},
           {{.body = R"({"address":{"town":5}})"}, "type must be string, but is number"},
           {{.body = std::string(2 << 20, ' ')}, "nominatim reply exceeds 1048576 bytes"},
       }) {
    service.answer(c.answer);
    auto name = geocoder.Reverse(46, 7, "de");
    ASSERT_FALSE(name) << c.error;
    EXPECT_THAT(name.error().text(), HasSubstr(c.error));
  }
}

TEST(NominatimGeocoder, GivesUpAfterItsTimeOut) {
  FakeNominatim service;
  // The body is a good one, so it is the delay that makes the call fail.
  service.answer({.body = townReply("Visp", "Schweiz"), .delay = 10s});
  nominatimGeocoder geocoder(service.url(), 200ms);
  auto name = geocoder.Reverse(46, 7, "de");
  ASSERT_FALSE(name);
  EXPECT_THAT(name.error().text(), HasSubstr("timed out"));
}

TEST(NominatimGeocoder, ReportsAServiceThatCannotBeReached) {
  std::string url;
  {
    // The service ends with this block, which leaves an address where nobody listens.
    FakeNominatim gone;
    url = gone.url();
  }
  nominatimGeocoder geocoder(url, 2s);
  auto name = geocoder.Reverse(46, 7, "");
  ASSERT_FALSE(name);
  // The error quotes the address asked for; as the language is empty, the query begins with
  // addressdetails.
  EXPECT_THAT(name.error().text(),
              ::testing::StartsWith("get \"" + url + "/reverse?addressdetails=1&"));
}

}  // namespace
}  // namespace vandrel::location
