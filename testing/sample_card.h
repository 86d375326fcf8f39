#pragma once
// The bundled sample card of the demo: four days in the Swiss Alps with
// stationary stays, hikes with moving GPS tracks, a day without GPS, HEIF and
// raw photos, videos, and one file name repeated in two DCIM folders within
// one segment. Its geocode cache is made from the same places, so that the
// two cannot drift apart.

#include <map>
#include <string>

#include "base/error.h"

namespace vandrel::testing {

// Writes the card below `dir` (creating DCIM/...). Photo sizes are padded
// sparsely to camera-like sizes (1 to 10 MB).
Status writeSampleCard(const std::string& dir);

// A geocode cache naming every position on the sample card, in German and
// English: keys "%.4f,%.4f|de" / "|en", values "Town Country".
std::map<std::string, std::string> sampleGeocodeCache();

// The cache as its file holds it: members sorted by key, 2-space indent,
// no final newline.
std::string sampleGeocodeCacheJson();

}  // namespace vandrel::testing
