// The offline geocoder on the place index the build makes, at real positions:
// the folder name each one gets. The table is what the rule for the place
// that holds a position was measured on.
#include <gtest/gtest.h>

#include "location/offline.h"
#include "planning/location_utils.h"

namespace vandrel::location {
namespace {

TEST(OfflinePlaces, NamesEachPositionAfterTheTownOrCityItLiesIn) {
  // The index has to be built before this test runs, as no other path is tried here. The variable
  // is not const because its content is moved out below.
  auto index = loadPlaceIndex(VANDREL_PLACE_INDEX);
  // ASSERT_TRUE returns from the test on a failed load, so the dereference that follows is reached
  // only with a value. The text after << is evaluated only on failure, when there is an error to
  // read.
  ASSERT_TRUE(index) << index.error().text();
  // The geocoder takes over the loaded index, so `index` must not be used after this line.
  offlineGeocoder geocoder(std::move(*index));
  const struct {
    const char* what;
    // Degrees, north and east positive: Sydney is -33.8568, 151.2153. Swapping the two can still
    // give a valid position, as with Rome's 41.8986, 12.4769, so a slip in a new row shows up as a
    // wrong name and not as an error.
    double lat, lon;
    // Place and country in lower case, joined by an underscore. Spaces and hyphens become
    // underscores, the dot of St. Moritz goes, and ä, ö and ü turn into ae, oe and ue, while the ó
    // of Niterói stays. Equal names are both kept, as in singapore_singapore. An empty string
    // stands for a position without a name.
    const char* folder;  // with --lang en
  } cases[] = {
      // Centres, districts and suburbs of large cities, and the towns next to them.
      {"Vienna, Stephansplatz", 48.2085, 16.3731, "vienna_austria"},
      {"Vienna, Favoriten", 48.1740, 16.3780, "vienna_austria"},
      {"Vienna, Schönbrunn", 48.1849, 16.3122, "vienna_austria"},
      {"Klosterneuburg, next to Vienna", 48.3053, 16.3256, "klosterneuburg_austria"},
      {"Sydney, Opera House", -33.8568, 151.2153, "sydney_australia"},
      {"Sydney, Woolloomooloo", -33.8700, 151.2210, "sydney_australia"},
      {"Sydney, Bondi Beach", -33.8915, 151.2767, "sydney_australia"},
      {"Parramatta, west of Sydney", -33.8150, 151.0011, "parramatta_australia"},
      {"New York, Battery Park", 40.7033, -74.0170, "new_york_city_united_states"},
      {"New York, Times Square", 40.7580, -73.9855, "new_york_city_united_states"},
      {"New York, Central Park, at the centre of the borough of Manhattan", 40.7812, -73.9665,
       "manhattan_united_states"},
      {"Brooklyn, Prospect Park", 40.6602, -73.9690, "brooklyn_united_states"},
      {"Jersey City, across the Hudson", 40.7178, -74.0431, "jersey_city_united_states"},
      {"Zürich, old town", 47.3717, 8.5423, "zuerich_switzerland"},
      {"Zürich, Oerlikon", 47.4111, 8.5441, "zuerich_switzerland"},
      {"Dübendorf, next to Zürich", 47.3972, 8.6186, "duebendorf_switzerland"},
      {"Paris, 11th arrondissement", 48.8590, 2.3800, "paris_france"},
      {"Paris, Eiffel Tower", 48.8584, 2.2945, "paris_france"},
      {"Paris, Montmartre", 48.8867, 2.3431, "paris_france"},
      {"Boulogne-Billancourt, next to Paris", 48.8352, 2.2410, "boulogne_billancourt_france"},
      {"Versailles, the palace", 48.8049, 2.1204, "versailles_france"},
      {"Berlin, Mitte", 52.5200, 13.4050, "berlin_germany"},
      {"Berlin, Spandau", 52.5360, 13.2000, "berlin_germany"},
      {"Berlin, Köpenick", 52.4451, 13.5747, "berlin_germany"},
      {"Potsdam, next to Berlin", 52.3906, 13.0645, "potsdam_germany"},
      {"Rome, Pantheon", 41.8986, 12.4769, "rome_italy"},
      {"Rome, Colosseum", 41.8902, 12.4922, "rome_italy"},
      {"Rio de Janeiro, Copacabana", -22.9711, -43.1822, "rio_de_janeiro_brazil"},
      {"Rio de Janeiro, Christ the Redeemer", -22.9519, -43.2105, "rio_de_janeiro_brazil"},
      {"Niterói, across the bay from Rio", -22.8833, -43.1036, "niterói_brazil"},
      {"Moscow, Red Square", 55.7539, 37.6208, "moscow_russia"},
      {"Tokyo, Imperial Palace", 35.6852, 139.7528, "tokyo_japan"},
      {"Tokyo, Shibuya crossing", 35.6595, 139.7005, "tokyo_japan"},
      {"Yokohama, next to Tokyo", 35.4437, 139.6380, "yokohama_japan"},
      {"London, Westminster", 51.4995, -0.1248, "london_united_kingdom"},
      {"London, Camden Town, the seat of its borough", 51.5390, -0.1426,
       "camden_town_united_kingdom"},
      {"Cape Town, the waterfront", -33.9036, 18.4207, "cape_town_south_africa"},
      {"Buenos Aires, La Boca", -34.6345, -58.3631, "buenos_aires_argentina"},
      {"Mexico City, Zócalo", 19.4326, -99.1332, "mexico_city_mexico"},
      {"Mumbai, Gateway of India", 18.9220, 72.8347, "mumbai_india"},
      {"Cairo, Tahrir Square", 30.0444, 31.2357, "cairo_egypt"},
      {"Giza, the pyramids", 29.9792, 31.1342, "giza_egypt"},
      {"Istanbul, Sultanahmet", 41.0054, 28.9768, "istanbul_tuerkiye"},
      {"Beijing, Tiananmen", 39.9055, 116.3976, "beijing_china"},
      {"Singapore, Marina Bay", 1.2834, 103.8607, "singapore_singapore"},
      {"Toronto, CN Tower", 43.6426, -79.3871, "toronto_canada"},
      {"San Francisco, Golden Gate", 37.8078, -122.4750, "san_francisco_united_states"},
      {"Sausalito, across the Golden Gate", 37.8591, -122.4853, "sausalito_united_states"},
      {"Schlieren, next to Zürich", 47.3967, 8.4475, "schlieren_switzerland"},
      {"Küsnacht, on the lake by Zürich", 47.3181, 8.5831, "kuesnacht_switzerland"},
      {"Mödling, south of Vienna", 48.0856, 16.2831, "moedling_austria"},
      {"Saint-Denis, Stade de France", 48.9245, 2.3602, "saint_denis_france"},
      {"Vincennes, next to Paris", 48.8474, 2.4396, "vincennes_france"},
      {"Hoboken, across the Hudson", 40.7440, -74.0324, "hoboken_united_states"},
      {"Jersey City, Journal Square", 40.7326, -74.0627, "jersey_city_united_states"},
      {"Fiesole, above Florence", 43.8066, 11.2920, "fiesole_italy"},
      {"Frascati, near Rome", 41.8063, 12.6800, "frascati_italy"},
      {"Santa Monica, next to Los Angeles", 34.0195, -118.4912, "santa_monica_united_states"},
      {"Los Angeles, downtown", 34.0522, -118.2437, "los_angeles_united_states"},
      {"Oakland, across the bay", 37.8044, -122.2712, "oakland_united_states"},
      {"Munich, Marienplatz", 48.1374, 11.5755, "munich_germany"},
      {"Kehl, across the Rhine from Strasbourg", 48.5740, 7.8150, "kehl_germany"},
      {"Strasbourg, cathedral", 48.5819, 7.7510, "strasbourg_france"},
      {"Weil am Rhein, next to Basel", 47.5947, 7.6108, "weil_am_rhein_germany"},
      {"Basel, the minster", 47.5565, 7.5925, "basel_switzerland"},
      {"Zürich airport, on its grounds beyond the city's reach", 47.4582, 8.5555,
       "zuerich_airport_switzerland"},
      {"Tulln, up the Danube from Vienna", 48.3306, 16.0544, "tulln_austria"},
      {"Kirchzarten, a village outside Freiburg", 47.9653, 7.9547, "kirchzarten_germany"},
      {"Watford, north of London", 51.6565, -0.3903, "watford_united_kingdom"},
      {"Heathrow airport", 51.4700, -0.4543, "london_heathrow_airport_united_kingdom"},
      // Mountain villages, small towns beside each other, coasts.
      {"Zermatt", 46.0207, 7.7491, "zermatt_switzerland"},
      {"Täsch, a village below Zermatt", 46.0680, 7.7770, "taesch_switzerland"},
      {"Grindelwald", 46.6242, 8.0414, "grindelwald_switzerland"},
      {"Chamonix", 45.9237, 6.8694, "chamonix_mont_blanc_france"},
      {"Pontresina, next to St. Moritz", 46.4906, 9.9036, "pontresina_switzerland"},
      {"St. Moritz", 46.4983, 9.8384, "st_moritz_switzerland"},
      {"Konstanz, a border town", 47.6603, 9.1758, "konstanz_germany"},
      {"Kreuzlingen, its neighbour across the border", 47.6458, 9.1783, "kreuzlingen_switzerland"},
      {"Ullapool, a Highland village", 57.8954, -5.1610, "ullapool_united_kingdom"},
      {"Piran, a boat off the coast", 45.5400, 13.5600, "piran_slovenia"},
      {"Nice, a boat off the coast", 43.6800, 7.2800, "nice_france"},
      {"Beringovsky, across the antimeridian", 63.0, -179.95, "beringovskiy_russia"},
      // Far from every place: the country alone, or no name.
      {"at sea off Fiji, across the antimeridian", -16.78, -179.95, "fiji"},
      {"the Sahara, far from any place", 25.0, 12.0, ""},
      {"the middle of the Atlantic", 30.0, -40.0, ""},
      {"the North Pole", 90.0, 0.0, ""},
      {"the South Pole", -90.0, 0.0, ""},
  };
  for (const auto& c : cases) {
    // The language decides the country's name: the same Zermatt position ends in Schweiz with "de"
    // and in Switzerland with "en", so the folders in the table go with "en".
    auto name = geocoder.Reverse(c.lat, c.lon, "en");
    // A position without a name is a successful answer holding an empty string, so the Sahara and
    // the poles pass here. Only a failed lookup ends the test, and with it the remaining rows.
    ASSERT_TRUE(name) << name.error().text();
    // An empty name becomes an empty folder without a call to snakeCaseLocation, so the table
    // tells nothing about what that function does with an empty string.
    const auto folder = name->empty() ? std::string() : planning::snakeCaseLocation(*name);
    // EXPECT_EQ lets the loop go on, so one run lists all rows that differ. The raw name in the
    // message tells the causes apart: the right town with a wrong folder points to the conversion,
    // another town to the lookup.
    EXPECT_EQ(folder, c.folder) << c.what << " (" << *name << ")";
  }
}

}  // namespace
}  // namespace vandrel::location
