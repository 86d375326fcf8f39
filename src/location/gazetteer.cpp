/*
 * Decodes place data into gazetteerPlace and gazetteerCountry lists: cities from protobuf bytes or
 * a tab-separated GeoNames table, airports and countries from JSON. Both city decoders build a
 * cityRecord, whose feature code namesAFolder judges before the place is kept. The first malformed
 * record fails the whole decode, with its position for cities. The JSON helpers throw instead, and
 * the decoders turn that into a failed Result. addMissingPlaces then joins two lists by geonameId.
 */
#include "location/gazetteer.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unordered_set>

namespace vandrel::location {

namespace {

// Drops the value and keeps the error, so reads of different types can be returned or checked
// alike.
template <typename T>
Status status(const Result<T>& result) {
  if (!result) return fail(result.error());
  return {};
}

// Just enough of the protobuf wire format for cities.pbf: varints, zigzag
// varints and length-delimited fields, with the others skipped.
class wireReader {
 public:
  // The values are the low three bits of a field's key. The group markers 3 and 4 are absent, and
  // next refuses them.
  enum class wireType : std::uint8_t { Varint = 0, Fixed64 = 1, Bytes = 2, Fixed32 = 5 };
  struct field {
    std::uint32_t number;
    wireType type;
  };

  // Only a view is held, so the bytes must outlive the reader and whatever bytes() returns.
  explicit wireReader(std::string_view bytes) : rest_(bytes) {}

  bool done() const { return rest_.empty(); }

  // Each byte carries seven bits, lowest group first, and a set high bit says that more follow: AC
  // 02 is 44 + (2 << 7) = 300.
  Result<std::uint64_t> varint() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (rest_.empty()) return fail("a number runs past the end");
      const auto byte = static_cast<std::uint8_t>(rest_.front());
      rest_.remove_prefix(1);
      value |= std::uint64_t{byte & 0x7fu} << shift;
      if ((byte & 0x80) == 0) return value;
    }
    return fail("a number longer than ten bytes");
  }

  // Zigzag puts the sign in the lowest bit, so small negative numbers stay short: 0, 1, 2, 3 stand
  // for 0, -1, 1, -2.
  Result<std::int64_t> zigzag() {
    auto raw = varint();
    if (!raw) return fail(raw.error());
    return static_cast<std::int64_t>(*raw >> 1) ^ -static_cast<std::int64_t>(*raw & 1);
  }

  Result<std::string_view> bytes() {
    auto length = varint();
    if (!length) return fail(length.error());
    // Checked before the cut, because substr would silently shorten the value and remove_prefix
    // must not go past the end.
    if (*length > rest_.size()) return fail("a field runs past the end");
    const auto value = rest_.substr(0, *length);
    rest_.remove_prefix(*length);
    return value;
  }

  // Reads a field's key only; the caller must then read or skip its value. Key 0x12 is 18: type 2
  // (bytes) and field number 18 >> 3 = 2.
  Result<field> next() {
    auto key = varint();
    if (!key) return fail(key.error());
    const auto type = static_cast<wireType>(*key & 7);
    if (type != wireType::Varint && type != wireType::Fixed64 && type != wireType::Bytes &&
        type != wireType::Fixed32) {
      return fail(fmt::format("unknown wire type {}", *key & 7));
    }
    return field{static_cast<std::uint32_t>(*key >> 3), type};
  }

  // Lengths are checked here as in a real read, so a truncated field is an error even when nobody
  // wants its value.
  Status skip(wireType type) {
    if (type == wireType::Varint) return status(varint());
    if (type == wireType::Bytes) return status(bytes());
    const std::size_t fixed = type == wireType::Fixed64 ? 8 : 4;
    if (rest_.size() < fixed) return fail("a field runs past the end");
    rest_.remove_prefix(fixed);
    return {};
  }

 private:
  std::string_view rest_;
};

// The fields of one place in cities.pbf, as the package's own reader names them.
enum cityField : std::uint32_t {
  Id = 1,
  Name = 2,
  Country = 3,
  FeatureCode = 7,
  AdminCode = 8,
  Population = 9,
  LonDelta = 10,
  LatDelta = 11,
};

// The feature code only decides whether the place is kept, so it stays outside the place.
struct cityRecord {
  gazetteerPlace place;
  std::string featureCode;
};

// The coordinates run on from place to place, so the reader keeps them.
struct fixedPosition {
  // Hundred-thousandths of a degree, kept as integers so that a long run of additions gathers no
  // rounding error.
  std::int64_t lat = 0, lon = 0;
};

// Takes exactly one value off the reader, else the next key would be read from the middle of this
// one. A known number with an unexpected wire type falls through to skip, like an unknown field.
Status readCityField(wireReader& in, wireReader::field f, cityRecord& city, fixedPosition& at) {
  const auto text = [&](std::string& into) {
    auto value = in.bytes();
    if (value) into = *value;
    return status(value);
  };
  // Adds to the running position: after 5200000, a delta of 1500 gives 5201500, which readCity
  // turns into 52.015 degrees.
  const auto delta = [&](std::int64_t& into) {
    auto value = in.zigzag();
    if (value) into += *value;
    return status(value);
  };
  const bool isVarint = f.type == wireReader::wireType::Varint;
  const bool isBytes = f.type == wireReader::wireType::Bytes;
  if (f.number == Id && isVarint) {
    auto value = in.zigzag();
    if (value) city.place.geonameId = static_cast<std::uint32_t>(*value);
    return status(value);
  }
  if (f.number == Name && isBytes) return text(city.place.name);
  if (f.number == Country && isBytes) return text(city.place.country);
  if (f.number == FeatureCode && isBytes) return text(city.featureCode);
  if (f.number == AdminCode && isBytes) return text(city.place.region);
  if (f.number == LonDelta && isVarint) return delta(at.lon);
  if (f.number == LatDelta && isVarint) return delta(at.lat);
  if (f.number == Population && isVarint) {
    auto value = in.varint();
    if (value) city.place.population = static_cast<std::uint32_t>(*value);
    return status(value);
  }
  return in.skip(f.type);
}

// Leaves `at` at this place's position, the starting point for the next message.
Result<cityRecord> readCity(std::string_view message, fixedPosition& at) {
  wireReader in(message);
  cityRecord city;
  while (!in.done()) {
    auto f = in.next();
    if (!f) return fail(f.error());
    if (auto read = readCityField(in, *f, city, at); !read) return fail(read.error());
  }
  // Converted only after the last field, as the fields may come in any order. A missing delta
  // leaves that coordinate as it was at the place before.
  city.place.lat = static_cast<double>(at.lat) / 1e5;
  city.place.lon = static_cast<double>(at.lon) / 1e5;
  return city;
}

// The columns of a GeoNames table that the index takes.
enum tableColumn : std::size_t {
  IdColumn = 0,
  NameColumn = 1,
  LatColumn = 4,
  LonColumn = 5,
  FeatureCodeColumn = 7,
  CountryColumn = 8,
  AdminCodeColumn = 10,
  PopulationColumn = 14,
  ColumnCount = 19,
};

// The whole text must be the number: "12a", a leading space and an empty field all fail.
template <typename T>
Result<T> number(std::string_view digits) {
  T value{};
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return fail(fmt::format("{} is no number", digits.empty() ? "an empty field" : digits));
  }
  return value;
}

// Empty fields are kept so that the column positions hold: "a", two tabs and "b" give three
// fields. The views point into `line`.
std::vector<std::string_view> fieldsOf(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t tab; (tab = line.find('\t')) != std::string_view::npos;) {
    fields.push_back(line.substr(0, tab));
    line.remove_prefix(tab + 1);
  }
  fields.push_back(line);
  return fields;
}

// A place of the table; an empty population counts as unknown.
Result<cityRecord> readTableLine(std::string_view line) {
  const auto fields = fieldsOf(line);
  if (fields.size() != ColumnCount) {
    return fail(fmt::format("{} fields where a place has {}", fields.size(), +ColumnCount));
  }
  auto id = number<std::uint32_t>(fields[IdColumn]);
  auto lat = number<double>(fields[LatColumn]);
  auto lon = number<double>(fields[LonColumn]);
  // Read with 64 bits and capped at the 32-bit maximum below, so a huge figure neither fails the
  // line nor wraps round to a small one.
  auto population = fields[PopulationColumn].empty()
                        ? Result<std::uint64_t>(0)
                        : number<std::uint64_t>(fields[PopulationColumn]);
  // Passing this loop is what allows the four results to be dereferenced below.
  for (const Status& read : {status(id), status(lat), status(lon), status(population)}) {
    if (!read) return fail(read.error());
  }
  return cityRecord{.place = {.name = std::string(fields[NameColumn]),
                              .lat = *lat,
                              .lon = *lon,
                              .country = std::string(fields[CountryColumn]),
                              .population = static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                  *population, std::numeric_limits<std::uint32_t>::max())),
                              .region = std::string(fields[AdminCodeColumn]),
                              .geonameId = *id},
                    .featureCode = std::string(fields[FeatureCodeColumn])};
}

// How far the grounds of an airport reach from its reference point, about
// half the length of its runways; 0 for one that names no folder: a small
// field, or one without scheduled flights (an air base, a polar station's
// skiway), which a traveller's photos are not taken at.
double airportReachKm(const nlohmann::json& entry) {
  // at() throws on a missing key and get_ref on a value that is no string; decodeAirports catches
  // both, so one such entry fails the whole list.
  if (entry.at("scheduled_service").get_ref<const std::string&>() != "yes") return 0;
  const auto& type = entry.at("type").get_ref<const std::string&>();
  if (type == "large_airport") return 2;
  if (type == "medium_airport") return 1;
  return 0;
}

// The coordinates are strings in this JSON, hence the parsing by hand. It throws, as the JSON
// calls beside it do, to end in the same catch.
double degrees(const nlohmann::json& text) {
  const auto& digits = text.get_ref<const std::string&>();
  double value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) {
    throw std::invalid_argument(fmt::format("{} is no number of degrees", digits));
  }
  return value;
}

gazetteerPlace airportOf(const nlohmann::json& entry, double reachKm) {
  return {.name = entry.at("name").get<std::string>(),
          .lat = degrees(entry.at("latitude_deg")),
          .lon = degrees(entry.at("longitude_deg")),
          .country = entry.at("iso_country").get<std::string>(),
          .region = "airport " + entry.at("ident").get<std::string>(),
          .reachKm = reachKm};
}

}  // namespace

// Codes are compared whole, and one that is not listed, even an empty one, counts as naming a
// folder.
bool namesAFolder(std::string_view featureCode) {
  // A section of a city, a historical capital or place, an abandoned one, a destroyed one.
  constexpr std::array<std::string_view, 5> kNever = {"PPLX", "PPLCH", "PPLH", "PPLQ", "PPLW"};
  return std::ranges::find(kNever, featureCode) == kNever.end();
}

// The input is a plain run of length-prefixed messages with no keys between them, so bytes() is
// called without next().
Result<std::vector<gazetteerPlace>> decodeCities(std::string_view pbf) {
  wireReader in(pbf);
  fixedPosition at;
  std::vector<gazetteerPlace> places;
  for (std::size_t count = 0; !in.done(); ++count) {
    auto message = in.bytes();
    auto city = message ? readCity(*message, at) : fail(message.error());
    if (!city) return fail(Error::wrap(fmt::format("place {}", count + 1), city.error()));
    // Filtered only after decoding: a dropped place still moves `at`, and without its deltas every
    // later place would be off.
    if (namesAFolder(city->featureCode)) places.push_back(std::move(city->place));
  }
  return places;
}

Result<std::vector<gazetteerPlace>> decodeGeoNamesTable(std::string_view tsv) {
  std::vector<gazetteerPlace> places;
  for (std::size_t count = 1; !tsv.empty(); ++count) {
    // With no newline left, find gives npos and the minimum makes that the end of the text, so an
    // unterminated last line is read too. A blank line between others fails on its field count.
    const std::size_t end = std::min(tsv.find('\n'), tsv.size());
    auto city = readTableLine(tsv.substr(0, end));
    if (!city) return fail(Error::wrap(fmt::format("line {}", count), city.error()));
    if (namesAFolder(city->featureCode)) places.push_back(std::move(city->place));
    tsv.remove_prefix(std::min(end + 1, tsv.size()));
  }
  return places;
}

// On an equal id the entry already in `places` stays. `known` holds just the ids from before the
// call, so entries of `more` are not compared with each other.
void addMissingPlaces(std::vector<gazetteerPlace>& places, std::vector<gazetteerPlace> more) {
  std::unordered_set<std::uint32_t> known;
  for (const auto& place : places) known.insert(place.geonameId);
  for (auto& place : more) {
    if (!known.contains(place.geonameId)) places.push_back(std::move(place));
  }
}

Result<std::vector<gazetteerPlace>> decodeAirports(std::string_view json) {
  try {
    std::vector<gazetteerPlace> airports;
    for (const auto& entry : nlohmann::json::parse(json)) {
      const double reach = airportReachKm(entry);
      // Entries without a reach are dropped before airportOf runs, so their coordinates are never
      // parsed and cannot fail the list.
      if (reach > 0) airports.push_back(airportOf(entry, reach));
    }
    return airports;
  } catch (const std::exception& e) {
    // std::exception covers both the library's own errors and the invalid_argument that degrees
    // throws.
    return fail(e.what());
  }
}

Result<std::vector<gazetteerCountry>> decodeCountries(std::string_view json) {
  try {
    std::vector<gazetteerCountry> countries;
    for (const auto& entry : nlohmann::json::parse(json)) {
      // The two-letter code, the German name and the common name, in the order of the struct's
      // members. A country without a German translation fails the whole list.
      countries.push_back({entry.at("cca2").get<std::string>(),
                           entry.at("translations").at("deu").at("common").get<std::string>(),
                           entry.at("name").at("common").get<std::string>()});
    }
    return countries;
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

}  // namespace vandrel::location
