#include "planning/plan_model.h"

#include <fmt/format.h>

#include "base/path.h"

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

std::string importedBeforeLine(const ScanResult& plan) {
  if (plan.ImportedBefore.empty()) return {};
  return fmt::format("Imported before: {} files (not copied again; --reimport copies them)",
                     plan.ImportedBefore.size());
}

album::CardFile cardOf(const SegmentPlan& segment, std::size_t i) {
  if (i < segment.Cards.size()) return segment.Cards[i];
  album::CardFile card;
  card.name = std::string(baseName(segment.Files[i]));
  return card;
}

}  // namespace vandrel::planning
