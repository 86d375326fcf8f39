/*
 * Follows a position through the resolver: from the settings that pick a geocoder to the cache
 * lookup, the spaced request to a service, the fallback once the service has failed, and the cache
 * file as it stands after Close. A fake service gives prepared answers and records the requests it
 * sees, so the tests can count them and compare arrival times. Most resolvers are built from
 * options; the tests of a failed service construct theirs directly, to choose the time-out and the
 * fallback.
 */
#include "location/location.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "base/cancel.h"
#include "location/nominatim.h"
#include "testing/fake_nominatim.h"
#include "testing/scratch_dir.h"

namespace vandrel::location {
namespace {

using vandrel::testing::readFile;
using vandrel::testing::ScratchDir;
using vandrel::testing::writeFile;

using namespace std::chrono_literals;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// The default address is for tests that send no request; those that send one pass the address of a
// fake service.
config::Options optionsFor(const std::string& geocoder, const std::string& cachePath,
                           const std::string& url = config::kDefaultGeocoderUrl) {
  config::Options options;
  options.Geocoder = geocoder;
  options.GeocodeCache = cachePath;
  options.GeocoderUrl = url;
  return options;
}

// Uses EXPECT because ASSERT can only stand in a function that returns void. On failure the caller
// gets a null pointer and has to stop with an ASSERT_TRUE of its own before using it.
std::unique_ptr<LocationResolver> resolverFor(const config::Options& options) {
  auto resolver = NewLocationResolver(options);
  EXPECT_TRUE(resolver) << resolver.error().text();
  return resolver ? std::move(*resolver) : nullptr;
}

TEST(NewLocationResolver, AcceptsKnownGeocodersInAnyCase) {
  for (const char* name : {"nominatim", "Nominatim", "NOMINATIM", "", "none", "off", "OFF"}) {
    auto resolver = NewLocationResolver(optionsFor(name, ""));
    EXPECT_TRUE(resolver) << name << ": " << resolver.error().text();
  }
}

TEST(NewLocationResolver, RejectsOtherGeocodersQuotingTheSetting) {
  struct Case {
    std::string name, error;
  };
  // Capitals are forgiven but blanks are not, so " nominatim" is refused. The setting is quoted
  // with escapes: a line break in it shows as a backslash and an n, which keeps the message on one
  // line.
  for (const auto& c : std::vector<Case>{
           {" nominatim", R"(unsupported geocoder " nominatim" (use nominatim|offline|none))"},
           {"google", R"(unsupported geocoder "google" (use nominatim|offline|none))"},
           {"a\"b\n", R"(unsupported geocoder "a\"b\n" (use nominatim|offline|none))"},
       }) {
    auto resolver = NewLocationResolver(optionsFor(c.name, ""));
    ASSERT_FALSE(resolver) << c.name;
    EXPECT_EQ(resolver.error().text(), c.error);
  }
}

TEST(NewLocationResolver, FailsOnABadCacheFileAndLeavesItAlone) {
  ScratchDir dir;
  // One content is cut short, the other is well-formed JSON with a number for a name. The cache is
  // read even with the geocoder set to none, so both fail, and the file must keep its bytes for
  // the user to repair.
  for (const std::string content : {"{\"46.0207,7.7491|de\": ", "{\"46.0207,7.7491|de\": 7}"}) {
    writeFile(dir.path("geocode.json"), content);
    auto resolver = NewLocationResolver(optionsFor("none", dir.path("geocode.json")));
    ASSERT_FALSE(resolver) << content;
    EXPECT_THAT(resolver.error().text(),
                ::testing::StartsWith("geocode cache " + dir.path("geocode.json") +
                                      " is not a JSON object of place names"));
    EXPECT_THAT(resolver.error().text(), ::testing::HasSubstr(": [json.exception."));
    EXPECT_EQ(readFile(dir.path("geocode.json")), content);
  }
}

TEST(LocationResolver, WithoutGeocoderFindsOnlyCachedNames) {
  ScratchDir dir;
  const std::string path = dir.path("geocode.json");
  writeFile(path, R"({"46.0207,7.7491|de": "Zermatt Schweiz", "1.0000,1.0000|de": ""})");
  auto resolver = resolverFor(optionsFor("none", path));
  ASSERT_TRUE(resolver);

  // 46.02071 and 7.74912 round to the key 46.0207,7.7491 and " DE" becomes de, so the stored name
  // is found.
  EXPECT_EQ(resolver->Resolve({}, " DE", 46.02071, 7.74912), "Zermatt Schweiz");
  // An empty text is the answer both for a name stored as empty and, in the next check, for a
  // position not in the cache; without a geocoder a miss is no error.
  EXPECT_EQ(resolver->Resolve({}, "de", 1, 1), "");
  EXPECT_EQ(resolver->Resolve({}, "de", 2, 2), "");
  EXPECT_EQ(resolver->RequestCount(), 0);
  ASSERT_TRUE(resolver->Close());
  // The miss is not stored.
  EXPECT_EQ(loadCache(path)->size(), 2u);
}

TEST(LocationResolver, EmptyCachePathReadsAndWritesNoFile) {
  FakeNominatim service;
  service.answer({.body = townReply("Visp", "Schweiz")});
  auto resolver = resolverFor(optionsFor("nominatim", "", service.url()));
  ASSERT_TRUE(resolver);
  EXPECT_EQ(resolver->Resolve({}, "de", 46.29, 7.88), "Visp\tSchweiz");
  EXPECT_TRUE(resolver->Close());
}

TEST(LocationResolver, SpacesRequestsAtLeastOneSecondApart) {
  ScratchDir dir;
  FakeNominatim service;
  service.answer({.body = townReply("Zermatt", "Schweiz")});
  auto resolver = resolverFor(optionsFor("nominatim", dir.path("c/geocode.json"), service.url()));
  ASSERT_TRUE(resolver);

  EXPECT_EQ(resolver->Resolve({}, "de", 46.0207, 7.7491), "Zermatt\tSchweiz");
  // Uses up part of the second, so about 700 ms are left for the resolver to wait. The gap is
  // judged by the arrival times at the service, not by how long the calls took.
  std::this_thread::sleep_for(300ms);
  service.answer({.body = townReply("T\xC3\xA4sch", "Schweiz")});
  EXPECT_EQ(resolver->Resolve({}, "de", 46.0800, 7.7800), "T\xC3\xA4sch\tSchweiz");
  // Cached, also under another spelling of the language: no request.
  EXPECT_EQ(resolver->Resolve({}, "DE ", 46.02068, 7.7491), "Zermatt\tSchweiz");

  const auto seen = service.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_GE(seen[1].arrived - seen[0].arrived, 1s);
  EXPECT_EQ(resolver->RequestCount(), 2);

  ASSERT_TRUE(resolver->Close());
  EXPECT_EQ(readFile(dir.path("c/geocode.json")),
            "{\n"
            "  \"46.0207,7.7491|de\": \"Zermatt\\tSchweiz\",\n"
            "  \"46.0800,7.7800|de\": \"T\xC3\xA4sch\\tSchweiz\"\n"
            "}");
}

// Names every position "<lat>,<lon>", and counts its lookups.
class CountingGeocoder : public reverseGeocoder {
 public:
  // Refers to a counter of the test, because the resolver owns the geocoder while the test still
  // has to read the number. The counter must outlive the resolver.
  explicit CountingGeocoder(int& lookups) : lookups_(lookups) {}
  Result<std::string> Reverse(double lat, double lon, const std::string&) override {
    ++lookups_;
    return fmt::format("{:.1f},{:.1f}", lat, lon);
  }

 private:
  int& lookups_;
};

// A service that fails (refuses, answers with an error, never answers) is
// asked once in a run: every later position, and the failed one, is named
// by the fallback, nothing of it is cached, and the failure is told once.
TEST(LocationResolver, AFailedServiceIsAskedOnceAndTheFallbackNamesTheRest) {
  struct Case {
    const char* name;
    FakeNominatim::Answer answer;
    std::string reason;
  };
  // The delay is longer than the standard time-out too, so the reply would come too late under
  // either limit.
  const std::vector<Case> cases = {
      {"an error status", {.status = 503, .body = "busy"}, "nominatim status 503"},
      {"no answer in time", {.delay = kGeocoderTimeout + std::chrono::seconds(5)}, "timed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    FakeNominatim service;
    service.answer(c.answer);
    int lookups = 0;
    // The service gets 300 ms instead of the standard time-out to keep the test short. The
    // fallback is handed over as a function that builds it, not as a finished geocoder.
    LocationResolver resolver(
        dir.path("geocode.json"), {},
        std::make_unique<nominatimGeocoder>(service.url(), std::chrono::milliseconds(300)),
        [&lookups] { return std::make_unique<CountingGeocoder>(lookups); });

    // The first call meets the failure itself and is still named. The third repeats its position
    // and is looked up anew, since names from the fallback are not cached: 3 lookups after a
    // single request.
    EXPECT_EQ(resolver.Resolve({}, "de", 46.0207, 7.7491), "46.0,7.7");
    EXPECT_EQ(resolver.Resolve({}, "de", 47.0, 8.0), "47.0,8.0");
    EXPECT_EQ(resolver.Resolve({}, "de", 46.0207, 7.7491), "46.0,7.7");
    EXPECT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(lookups, 3);
    const std::optional<ServiceFailure> failure = resolver.Failure();
    ASSERT_TRUE(failure);
    EXPECT_THAT(failure->reason, HasSubstr(c.reason));
    EXPECT_EQ(failure->namedByFallback, 2);
    // The service saw one request, but a failed one does not enter this count.
    EXPECT_EQ(resolver.RequestCount(), 0);
    ASSERT_TRUE(resolver.Close());
    // With nothing cached, closing creates no file. A stored fallback name would otherwise answer
    // for the position in later runs, when the service may work again.
    EXPECT_FALSE(fs::exists(dir.path("geocode.json")));
  }
}

// Without a fallback the positions stay unnamed: the first with the
// service's reason, the later ones without asking it again.
TEST(LocationResolver, AFailedServiceWithoutAFallbackGivesItsReason) {
  FakeNominatim service;
  service.answer({.status = 503, .body = "busy"});
  LocationResolver resolver(
      "", {}, std::make_unique<nominatimGeocoder>(service.url(), std::chrono::seconds(5)));
  auto first = resolver.Resolve({}, "de", 46.0, 7.7491);
  auto later = resolver.Resolve({}, "de", 47.0, 7.7491);
  ASSERT_FALSE(first);
  ASSERT_FALSE(later);
  // The first error is the service's own text; the later one puts a prefix before the remembered
  // reason.
  EXPECT_EQ(first.error().text(), "nominatim status 503");
  EXPECT_EQ(later.error().text(), "geocoding service unavailable: nominatim status 503");
  EXPECT_EQ(service.requests().size(), 1u);
}

TEST(LocationResolver, CancellationStopsOnlyAWaitThatIsNeeded) {
  FakeNominatim service;
  service.answer({.body = townReply("Zermatt", "Schweiz")});
  auto resolver = resolverFor(optionsFor("nominatim", "", service.url()));
  ASSERT_TRUE(resolver);
  std::stop_source cancelled;
  cancelled.request_stop();

  // No earlier request: nothing to wait for, so the request goes out.
  EXPECT_EQ(resolver->Resolve(cancelled.get_token(), "de", 1, 1), "Zermatt\tSchweiz");
  // Right after it a wait is needed, and the cancellation ends it at once.
  auto refused = resolver->Resolve(cancelled.get_token(), "de", 2, 2);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrCanceled()));

  // A cancellation that arrives during the wait ends it too.
  std::stop_source later;
  // Declared after the stop source it refers to, so its destructor joins the thread before that
  // source goes away. The 100 ms fall within the second that has to pass after the first request.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(100ms);
    later.request_stop();
  });
  auto interrupted = resolver->Resolve(later.get_token(), "de", 3, 3);
  ASSERT_FALSE(interrupted);
  EXPECT_TRUE(interrupted.error().is(ErrCanceled()));

  // The two cancelled calls did not reach the service and are not counted.
  EXPECT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(resolver->RequestCount(), 1);
}

}  // namespace
}  // namespace vandrel::location
