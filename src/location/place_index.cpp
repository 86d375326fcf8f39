// The place index file, written by the build in the machine's own byte order
// and read back by the same build's program, which maps it into memory and
// searches it where it lies:
//
//   header     magic, number of places, of countries, bytes of text
//   points     per place x, y, z on the unit sphere and its name's offset,
//              in the order of an implicit k-d tree
//   reaches    per place its reach, the widest reach below it in the tree
//              and its region
//   countries  per country the offsets of its German and English names
//   countryOf  per place one byte: its country's entry
//   text       every name, NUL-terminated; offset 0 is the empty name
//
// Every section of records of four-byte fields starts at a multiple of four
// bytes, so that the records can be read in place; the bytes come last.

#include "location/place_index.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <numbers>

#include "base/quote.h"
#include "base/sys_error.h"

namespace vandrel::location {

namespace {

constexpr char kMagic[8] = {'V', 'N', 'D', 'R', 'P', 'L', 'C', '3'};
constexpr double kEarthRadiusKm = 6371.0088;
// About the density of a city's built-up area. Measured on the table of real
// positions in the tests: from 1,500 up, the airport of a city no longer
// takes the city's name; up to 4,000, the city's own outer districts still
// do; 3,000 lies between.
constexpr double kPeoplePerKm2 = 3000;
// A village of fewer inhabitants, or of an unknown number, reaches as far as
// a place of this many: its houses lie farther apart than a city's.
constexpr std::uint32_t kSmallestPopulation = 1000;
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// One byte per place names its country, and one entry is kept for places
// whose country has no names.
constexpr std::size_t kMaxCountries = 255;

struct fileHeader {
  char magic[8];
  std::uint32_t places;
  std::uint32_t countries;
  std::uint32_t textBytes;
  std::uint32_t reserved;
};
static_assert(sizeof(fileHeader) == 24);

struct unitVector {
  double x, y, z;
};

unitVector toUnitVector(double lat, double lon) {
  const double phi = lat * std::numbers::pi / 180;
  const double lambda = lon * std::numbers::pi / 180;
  return {std::cos(phi) * std::cos(lambda), std::cos(phi) * std::sin(lambda), std::sin(phi)};
}

// The straight-line distance through the sphere between two points that lie
// `km` apart on its surface, squared; it grows with the great-circle distance,
// so comparing it compares the latter.
double chordSquaredFor(double km) {
  const double half = std::min(km / (2 * kEarthRadiusKm), std::numbers::pi / 2);
  const double chord = 2 * std::sin(half);
  return chord * chord;
}

double chordFor(double km) {
  return std::sqrt(chordSquaredFor(km));
}

double kilometresFor(double chordSquared) {
  return 2 * kEarthRadiusKm * std::asin(std::min(1.0, std::sqrt(chordSquared) / 2));
}

// Collects names once each; the empty name sits at offset 0.
class textTable {
 public:
  textTable() { text_.push_back('\0'); }

  Result<std::uint32_t> add(const std::string& name) {
    if (name.empty()) return 0;
    if (auto known = offsets_.find(name); known != offsets_.end()) return known->second;
    if (text_.size() + name.size() + 1 > std::numeric_limits<std::uint32_t>::max()) {
      return fail("too many names for one place index");
    }
    const auto offset = static_cast<std::uint32_t>(text_.size());
    text_.append(name).push_back('\0');
    offsets_.emplace(name, offset);
    return offset;
  }

  const std::string& bytes() const { return text_; }

 private:
  std::string text_;
  std::map<std::string, std::uint32_t> offsets_;
};

// Numbers the first-level divisions of the countries: two places share a
// number when they lie in the same division of the same country.
class regionTable {
 public:
  Result<std::uint16_t> add(const gazetteerPlace& place) {
    auto key = std::pair{place.country, place.region};
    if (auto known = numbers_.find(key); known != numbers_.end()) return known->second;
    if (numbers_.size() > std::numeric_limits<std::uint16_t>::max()) {
      return fail("too many regions for one place index");
    }
    const auto number = static_cast<std::uint16_t>(numbers_.size());
    numbers_.emplace(std::move(key), number);
    return number;
  }

 private:
  std::map<std::pair<std::string, std::string>, std::uint16_t> numbers_;
};

// The countries' names, and one entry more, without names, for places whose
// country is not listed.
struct countryTable {
  std::map<std::string, std::uint8_t> entryOf;
  std::vector<countryNames> names;

  std::uint8_t of(const std::string& code) const {
    const auto known = entryOf.find(code);
    return known == entryOf.end() ? static_cast<std::uint8_t>(names.size() - 1) : known->second;
  }
};

Result<countryTable> countryTableOf(const std::vector<gazetteerCountry>& countries,
                                    textTable& text) {
  if (countries.size() > kMaxCountries) return fail("too many countries for one place index");
  countryTable table;
  for (const auto& c : countries) {
    auto german = text.add(c.german);
    auto english = text.add(c.english);
    if (!german || !english) return fail(german ? english.error() : german.error());
    table.entryOf.emplace(c.code, static_cast<std::uint8_t>(table.names.size()));
    table.names.push_back({*german, *english});
  }
  table.names.push_back({0, 0});
  return table;
}

template <typename T>
void appendBytes(std::string& out, const T* data, std::size_t count) {
  out.append(reinterpret_cast<const char*>(data), count * sizeof(T));
}

// The next `count` records of `bytes`, read where they lie.
template <typename T>
std::span<const T> takeSection(std::string_view& bytes, std::size_t count) {
  static_assert(alignof(T) <= 4);
  const std::span<const T> section(reinterpret_cast<const T*>(bytes.data()), count);
  bytes.remove_prefix(count * sizeof(T));
  return section;
}

bool isValidPosition(double lat, double lon) {
  return std::isfinite(lat) && std::isfinite(lon) && std::abs(lat) <= 90 && std::abs(lon) <= 180;
}

struct mappedFile {
  std::shared_ptr<const void> owner;  // unmaps the file when the last copy goes
  std::string_view bytes;
};

mappedFile mapping(void* start, std::size_t size) {
  return {std::shared_ptr<const void>(start, [size](void* p) { ::munmap(p, size); }),
          {static_cast<const char*>(start), size}};
}

// The whole file, mapped into memory; an empty file maps to no bytes. The
// build writes a new index aside and renames it over the old one, so a
// mapped index never shrinks under a running program.
Result<mappedFile> mapFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(sysError("open " + path, errno));
  struct stat info {};
  int error = ::fstat(fd, &info) == 0 ? 0 : errno;
  if (!error && S_ISDIR(info.st_mode)) error = EISDIR;
  const auto size = static_cast<std::size_t>(info.st_size);
  void* start = error || size == 0 ? nullptr : ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (start == MAP_FAILED) error = errno;
  ::close(fd);
  if (error) return fail(sysError("read " + path, error));
  return start ? mapping(start, size) : mappedFile{};
}

double along(const placePoint& p, int axis) {
  return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
}

struct queryPoint {
  double x, y, z;
};

queryPoint queryAt(double lat, double lon) {
  const auto v = toUnitVector(lat, lon);
  return {v.x, v.y, v.z};
}

double chordSquaredBetween(const queryPoint& q, const placePoint& p) {
  const double dx = q.x - p.x, dy = q.y - p.y, dz = q.z - p.z;
  return dx * dx + dy * dy + dz * dz;
}

double along(const queryPoint& q, int axis) {
  return axis == 0 ? q.x : axis == 1 ? q.y : q.z;
}

// Walks the implicit k-d tree: the middle element of a range splits it on
// the axis of its depth (x, y, z in turn), the lower half before it. The rule
// scores a place by its squared chord to the query (lower is better) and
// says whether the range beyond a splitting plane that far away, told by its
// middle element, can hold a better one.
template <typename Rule>
struct treeSearch {
  static constexpr std::size_t kLeafSize = 12;

  std::span<const placePoint> points;
  queryPoint query;
  Rule rule;
  double best;
  std::optional<std::size_t> found = std::nullopt;

  void consider(std::size_t i) {
    if (const double score = rule.score(i, chordSquaredBetween(query, points[i])); score < best) {
      best = score;
      found = i;
    }
  }

  void visit(std::size_t lo, std::size_t hi, int axis) {
    // A short range lies together in memory: reading it through is quicker
    // than descending further.
    if (hi - lo <= kLeafSize) {
      for (std::size_t i = lo; i < hi; ++i) consider(i);
      return;
    }
    const std::size_t mid = lo + (hi - lo) / 2;
    consider(mid);
    const double offset = along(query, axis) - along(points[mid], axis);
    const int next = (axis + 1) % 3;
    const bool lowerFirst = offset < 0;
    visit(lowerFirst ? lo : mid + 1, lowerFirst ? mid : hi, next);
    const std::size_t farLo = lowerFirst ? mid + 1 : lo, farHi = lowerFirst ? hi : mid;
    if (farLo < farHi && rule.mayHoldBetter(offset * offset, farLo + (farHi - farLo) / 2, best)) {
      visit(farLo, farHi, next);
    }
  }
};

template <typename Rule>
treeSearch<Rule> search(std::span<const placePoint> points, const queryPoint& query, Rule rule,
                        double worst) {
  treeSearch<Rule> walk{points, query, rule, worst};
  walk.visit(0, points.size(), 0);
  return walk;
}

// The nearest place: the other half can only hold a nearer one if the
// splitting plane is nearer.
struct nearestRule {
  double score(std::size_t, double chordSquared) const { return chordSquared; }
  bool mayHoldBetter(double planeSquared, std::size_t, double best) const {
    return planeSquared < best;
  }
};

// The nearest place whose reach covers the query.
struct nearestCoveringRule {
  std::span<const placeReach> reaches;

  double score(std::size_t i, double chordSquared) const {
    const double own = reaches[i].own;
    return chordSquared < own * own ? chordSquared : kInfinity;
  }
  bool mayHoldBetter(double planeSquared, std::size_t range, double best) const {
    const double widest = reaches[range].widest;
    return planeSquared < best && planeSquared < widest * widest;
  }
};

// The place of one region whose reach the query lies deepest in.
struct deepestInRegionRule {
  std::span<const placeReach> reaches;
  std::uint16_t region;

  double score(std::size_t i, double chordSquared) const {
    const double own = reaches[i].own;
    return reaches[i].region == region ? chordSquared / (own * own) : kInfinity;
  }
  bool mayHoldBetter(double planeSquared, std::size_t range, double best) const {
    const double widest = reaches[range].widest;
    return planeSquared < best * widest * widest;
  }
};

struct indexEntry {
  placePoint point;
  std::uint8_t country;
  placeReach reach;
};

// Orders the entries as the search walks them.
void orderAsTree(std::vector<indexEntry>& entries, std::size_t lo, std::size_t hi, int axis) {
  if (hi - lo <= 1) return;
  const std::size_t mid = lo + (hi - lo) / 2;
  std::nth_element(entries.begin() + lo, entries.begin() + mid, entries.begin() + hi,
                   [axis](const indexEntry& a, const indexEntry& b) {
                     return along(a.point, axis) < along(b.point, axis);
                   });
  orderAsTree(entries, lo, mid, (axis + 1) % 3);
  orderAsTree(entries, mid + 1, hi, (axis + 1) % 3);
}

// Notes at the middle of each range of the tree the widest reach within it.
float noteWidestReach(std::vector<indexEntry>& entries, std::size_t lo, std::size_t hi) {
  if (hi <= lo) return 0;
  const std::size_t mid = lo + (hi - lo) / 2;
  auto& reach = entries[mid].reach;
  reach.widest = std::max(
      {reach.own, noteWidestReach(entries, lo, mid), noteWidestReach(entries, mid + 1, hi)});
  return reach.widest;
}

std::string serialize(const std::vector<indexEntry>& entries,
                      const std::vector<countryNames>& countries, const std::string& text) {
  fileHeader header{};
  std::memcpy(header.magic, kMagic, sizeof kMagic);
  header.places = static_cast<std::uint32_t>(entries.size());
  header.countries = static_cast<std::uint32_t>(countries.size());
  header.textBytes = static_cast<std::uint32_t>(text.size());
  std::string out;
  appendBytes(out, &header, 1);
  for (const auto& e : entries) appendBytes(out, &e.point, 1);
  for (const auto& e : entries) appendBytes(out, &e.reach, 1);
  appendBytes(out, countries.data(), countries.size());
  for (const auto& e : entries) out.push_back(static_cast<char>(e.country));
  return out + text;
}

double reachKm(const gazetteerPlace& place) {
  return place.reachKm > 0 ? place.reachKm : placeReachKm(place.population);
}

placePoint pointAt(double lat, double lon, std::uint32_t name) {
  const auto v = toUnitVector(lat, lon);
  return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z), name};
}

}  // namespace

double placeReachKm(std::uint32_t population) {
  const double people = std::max(population, kSmallestPopulation);
  return std::sqrt(people / (std::numbers::pi * kPeoplePerKm2));
}

PlaceIndex::Found PlaceIndex::answer(std::size_t place, double chordSquared,
                                     placeLanguage lang) const {
  const countryNames& country = countries_[countryOf_[place]];
  return Found{
      .name = text_.data() + points_[place].name,
      .country = text_.data() + (lang == placeLanguage::German ? country.german : country.english),
      .distanceKm = kilometresFor(chordSquared)};
}

std::optional<PlaceIndex::Found> PlaceIndex::nearest(double lat, double lon, double maxKm,
                                                     placeLanguage lang) const {
  const auto walk = search(points_, queryAt(lat, lon), nearestRule{}, chordSquaredFor(maxKm));
  if (!walk.found) return std::nullopt;
  return answer(*walk.found, walk.best, lang);
}

std::optional<PlaceIndex::Found> PlaceIndex::holding(double lat, double lon,
                                                     placeLanguage lang) const {
  const auto query = queryAt(lat, lon);
  const auto nearest = search(points_, query, nearestCoveringRule{reaches_}, kInfinity);
  if (!nearest.found) return std::nullopt;
  const auto region = reaches_[*nearest.found].region;
  // The nearest covering place lies within its own reach, so it scores below 1.
  const auto deepest = search(points_, query, deepestInRegionRule{reaches_, region}, 1.0);
  const std::size_t place = deepest.found.value_or(*nearest.found);
  return answer(place, chordSquaredBetween(query, points_[place]), lang);
}

Result<std::string> encodePlaceIndex(const std::vector<gazetteerPlace>& places,
                                     const std::vector<gazetteerCountry>& countries) {
  if (places.size() > std::numeric_limits<std::uint32_t>::max()) {
    return fail("too many places for one place index");
  }
  textTable text;
  auto countryTable = countryTableOf(countries, text);
  if (!countryTable) return fail(countryTable.error());
  regionTable regions;
  std::vector<indexEntry> entries;
  entries.reserve(places.size());
  for (const auto& place : places) {
    if (!isValidPosition(place.lat, place.lon)) {
      return fail(fmt::format("place {} has no valid position", quote(place.name)));
    }
    auto name = text.add(place.name);
    auto region = regions.add(place);
    if (!name || !region) return fail(name ? region.error() : name.error());
    entries.push_back({pointAt(place.lat, place.lon, *name),
                       countryTable->of(place.country),
                       {static_cast<float>(chordFor(reachKm(place))), 0, *region, 0}});
  }
  orderAsTree(entries, 0, entries.size(), 0);
  noteWidestReach(entries, 0, entries.size());
  return serialize(entries, countryTable->names, text.bytes());
}

Result<PlaceIndex> PlaceIndex::decode(std::shared_ptr<const void> owner, std::string_view bytes) {
  fileHeader header;
  if (bytes.size() < sizeof header) return fail("shorter than its header");
  std::memcpy(&header, bytes.data(), sizeof header);
  if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0) return fail("not a place index");
  const std::uint64_t expected =
      sizeof header +
      std::uint64_t{header.places} *
          (sizeof(placePoint) + sizeof(std::uint8_t) + sizeof(placeReach)) +
      std::uint64_t{header.countries} * sizeof(countryNames) + header.textBytes;
  if (bytes.size() != expected) {
    return fail(fmt::format("{} bytes where its header promises {}", bytes.size(), expected));
  }
  if (header.textBytes == 0 || bytes.back() != '\0') return fail("its names are not terminated");

  PlaceIndex index;
  index.owner_ = std::move(owner);
  bytes.remove_prefix(sizeof header);
  index.points_ = takeSection<placePoint>(bytes, header.places);
  index.reaches_ = takeSection<placeReach>(bytes, header.places);
  index.countries_ = takeSection<countryNames>(bytes, header.countries);
  index.countryOf_ = takeSection<std::uint8_t>(bytes, header.places);
  index.text_ = bytes;

  const auto outsideText = [&](std::uint32_t offset) { return offset >= header.textBytes; };
  if (std::ranges::any_of(index.points_, [&](const auto& p) { return outsideText(p.name); }) ||
      std::ranges::any_of(index.countries_, [&](const auto& c) {
        return outsideText(c.german) || outsideText(c.english);
      })) {
    return fail("a name lies outside its text");
  }
  if (std::ranges::any_of(index.countryOf_,
                          [&](std::uint8_t c) { return c >= header.countries; })) {
    return fail("a place names a country it does not hold");
  }
  return index;
}

Result<PlaceIndex> decodePlaceIndex(std::string_view bytes) {
  // A copy, whose characters lie at an address fit for any record.
  auto copy = std::make_shared<const std::string>(bytes);
  return PlaceIndex::decode(copy, *copy);
}

Result<PlaceIndex> loadPlaceIndex(const std::string& path) {
  auto mapped = mapFile(path);
  if (!mapped) return fail(mapped.error());
  auto index = PlaceIndex::decode(std::move(mapped->owner), mapped->bytes);
  if (!index)
    return fail(Error::wrap(fmt::format("place index {} is damaged", path), index.error()));
  return index;
}

}  // namespace vandrel::location
