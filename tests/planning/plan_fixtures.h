#pragma once
// Small builders shared by the planning tests.

#include <optional>
#include <string>

#include "base/local_time.h"
#include "planning/plan_model.h"
#include "planning/scan.h"

namespace vandrel::planning::fixtures {

// A local wall-clock time on 1 June 2024 (the tests run with TZ=Europe/Zurich).
inline Instant at(int hour, int minute, int second = 0) {
  return *fromLocal({2024, 6, 1, hour, minute, second});
}

inline assetMeta asset(std::string path, Instant taken, std::optional<GeoPoint> gps = {}) {
  assetMeta a;
  a.Path = std::move(path);
  a.CaptureTime = taken;
  if (gps) {
    a.HasGPS = true;
    a.Lat = gps->Lat;
    a.Lon = gps->Lon;
  }
  return a;
}

}  // namespace vandrel::planning::fixtures
