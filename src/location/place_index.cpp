// The place index file, written by the build in the machine's own byte order
// and read back by the same build's program:
//
//   header     magic, number of places, of countries, bytes of text
//   points     per place x, y, z on the unit sphere and its name's offset,
//              in the order of an implicit k-d tree
//   countryOf  per place one byte: its country's entry
//   countries  per country the offsets of its German and English names
//   text       every name, NUL-terminated; offset 0 is the empty name

#include "location/place_index.h"

#include <fcntl.h>
#include <fmt/format.h>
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

constexpr char kMagic[8] = {'V', 'N', 'D', 'R', 'P', 'L', 'C', '1'};
constexpr double kEarthRadiusKm = 6371.0088;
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

template <typename T>
void appendBytes(std::string& out, const T* data, std::size_t count) {
  out.append(reinterpret_cast<const char*>(data), count * sizeof(T));
}

template <typename T>
void copySection(std::string_view& bytes, std::vector<T>& into, std::size_t count) {
  into.resize(count);
  if (count == 0) return;
  std::memcpy(into.data(), bytes.data(), count * sizeof(T));
  bytes.remove_prefix(count * sizeof(T));
}

bool isValidPosition(double lat, double lon) {
  return std::isfinite(lat) && std::isfinite(lon) && std::abs(lat) <= 90 && std::abs(lon) <= 180;
}

Result<std::string> readWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(sysError("open " + path, errno));
  struct stat info {};
  std::string content;
  if (::fstat(fd, &info) == 0) content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[1 << 16];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      return fail(sysError("read " + path, error));
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}

double along(const placePoint& p, int axis) {
  return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
}

// Walks the implicit k-d tree: the middle element of a range splits it on
// the axis of its depth (x, y, z in turn), the lower half before it.
struct nearestSearch {
  static constexpr std::size_t kLeafSize = 12;

  const std::vector<placePoint>& points;
  placePoint query;
  double bestChordSquared;
  std::optional<std::size_t> best;

  void consider(std::size_t i) {
    const placePoint& p = points[i];
    const double dx = double{query.x} - p.x, dy = double{query.y} - p.y, dz = double{query.z} - p.z;
    if (const double d = dx * dx + dy * dy + dz * dz; d < bestChordSquared) {
      bestChordSquared = d;
      best = i;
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
    const double offset = double{along(query, axis)} - along(points[mid], axis);
    const int next = (axis + 1) % 3;
    const bool lowerFirst = offset < 0;
    visit(lowerFirst ? lo : mid + 1, lowerFirst ? mid : hi, next);
    // The other half can only hold a nearer place if the splitting plane is nearer.
    if (offset * offset < bestChordSquared) {
      visit(lowerFirst ? mid + 1 : lo, lowerFirst ? hi : mid, next);
    }
  }
};

struct indexEntry {
  placePoint point;
  std::uint8_t country;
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
  for (const auto& e : entries) out.push_back(static_cast<char>(e.country));
  appendBytes(out, countries.data(), countries.size());
  return out + text;
}

placePoint pointAt(double lat, double lon, std::uint32_t name) {
  const auto v = toUnitVector(lat, lon);
  return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z), name};
}

}  // namespace

std::optional<PlaceIndex::Found> PlaceIndex::nearest(double lat, double lon, double maxKm,
                                                     placeLanguage lang) const {
  const auto v = toUnitVector(lat, lon);
  nearestSearch search{
      points_,
      {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z), 0},
      chordSquaredFor(maxKm),
      std::nullopt};
  search.visit(0, points_.size(), 0);
  if (!search.best) return std::nullopt;
  const countryNames& country = countries_[countryOf_[*search.best]];
  return Found{
      .name = text_.c_str() + points_[*search.best].name,
      .country = text_.c_str() + (lang == placeLanguage::German ? country.german : country.english),
      .distanceKm = kilometresFor(search.bestChordSquared)};
}

Result<std::string> encodePlaceIndex(const std::vector<gazetteerPlace>& places,
                                     const std::vector<gazetteerCountry>& countries) {
  if (countries.size() > kMaxCountries) return fail("too many countries for one place index");
  if (places.size() > std::numeric_limits<std::uint32_t>::max()) {
    return fail("too many places for one place index");
  }
  textTable text;
  std::map<std::string, std::uint8_t> countryIndex;
  std::vector<countryNames> names;
  for (const auto& c : countries) {
    auto german = text.add(c.german);
    auto english = text.add(c.english);
    if (!german || !english) return fail(german ? english.error() : german.error());
    countryIndex.emplace(c.code, static_cast<std::uint8_t>(names.size()));
    names.push_back({*german, *english});
  }
  const auto unnamedCountry = static_cast<std::uint8_t>(names.size());
  names.push_back({0, 0});

  std::vector<indexEntry> entries;
  entries.reserve(places.size());
  for (const auto& place : places) {
    if (!isValidPosition(place.lat, place.lon)) {
      return fail(fmt::format("place {} has no valid position", quote(place.name)));
    }
    auto name = text.add(place.name);
    if (!name) return fail(name.error());
    const auto country = countryIndex.find(place.country);
    entries.push_back({pointAt(place.lat, place.lon, *name),
                       country == countryIndex.end() ? unnamedCountry : country->second});
  }
  orderAsTree(entries, 0, entries.size(), 0);
  return serialize(entries, names, text.bytes());
}

Result<PlaceIndex> decodePlaceIndex(std::string_view bytes) {
  fileHeader header;
  if (bytes.size() < sizeof header) return fail("shorter than its header");
  std::memcpy(&header, bytes.data(), sizeof header);
  if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0) return fail("not a place index");
  const std::uint64_t expected =
      sizeof header + std::uint64_t{header.places} * (sizeof(placePoint) + sizeof(std::uint8_t)) +
      std::uint64_t{header.countries} * sizeof(countryNames) + header.textBytes;
  if (bytes.size() != expected) {
    return fail(fmt::format("{} bytes where its header promises {}", bytes.size(), expected));
  }
  if (header.textBytes == 0 || bytes.back() != '\0') return fail("its names are not terminated");

  PlaceIndex index;
  bytes.remove_prefix(sizeof header);
  copySection(bytes, index.points_, header.places);
  copySection(bytes, index.countryOf_, header.places);
  copySection(bytes, index.countries_, header.countries);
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

Result<PlaceIndex> loadPlaceIndex(const std::string& path) {
  auto bytes = readWholeFile(path);
  if (!bytes) return fail(bytes.error());
  auto index = decodePlaceIndex(*bytes);
  if (!index)
    return fail(Error::wrap(fmt::format("place index {} is damaged", path), index.error()));
  return index;
}

}  // namespace vandrel::location
