#include "planning/plan_model.h"

namespace vandrel::planning {

const char* toString(SegmentMode mode) {
  switch (mode) {
    case SegmentMode::Stationary:
      return "stationary";
    case SegmentMode::Moving:
      return "moving";
    case SegmentMode::Unknown:
      break;
  }
  return "unknown";
}

}  // namespace vandrel::planning
