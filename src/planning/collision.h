#pragma once
// File names that occur more than once within one segment folder.

#include <vector>

#include "planning/plan_model.h"

namespace vandrel::planning {

// One entry per base name that two or more files of one segment share,
// compared case-folded as the copy engine compares them (base/text.h) and
// spelled as its first file spells it; in plan order, within a segment in
// order of first appearance. Equal names in different segments land in
// different folders and are no collision.
std::vector<CollisionStat> FindCollisions(const ScanResult& plan);

}  // namespace vandrel::planning
