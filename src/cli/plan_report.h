#pragma once
// The dry-run report of `vandrel plan`.

#include <string>

#include "config/options.h"
#include "planning/plan_model.h"

namespace vandrel::cli {

// The whole report for `plan` as built with `options`; styled lines follow
// the process-wide colour profile, so output that is not a colour terminal
// gets plain text. Settings, warnings and file names are shown with their
// control characters escaped.
std::string renderPlanReport(const config::Options& options, const planning::ScanResult& plan);

// One line a file, by capture time: its path, the time it is filed under
// and where that came from ("EXIF", "QuickTime UTC + GPS zone
// (Europe/London)", "file time"), with the camera clock's correction.
std::string renderCaptureTimes(const planning::ScanResult& plan);

}  // namespace vandrel::cli
