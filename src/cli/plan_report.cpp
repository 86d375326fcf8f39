/*
 * Renders a finished plan as text and returns it; printing is left to the caller. renderPlanReport
 * hands one output iterator to the append functions in turn, and the order of those calls is the
 * order of the sections. The warnings and collisions sections write nothing when they have no
 * entries. renderCaptureTimes makes a separate listing, which plan.cpp adds after the report on
 * request.
 */
#include "cli/plan_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "base/quote.h"
#include "config/time_shift.h"
#include "planning/collision.h"
#include "planning/event_stats.h"
#include "remote/remote_target.h"
#include "screens/theme.h"

namespace vandrel::cli {
namespace {

constexpr std::size_t kShownEventTypes = 8;
// This cap and the next are also spelled out in the headings below, as "up to 5" and "up to 10",
// so a new value has to be changed there as well.
constexpr std::size_t kShownWarnings = 5;
constexpr std::size_t kShownCollisions = 10;

using Out = std::back_insert_iterator<std::string>;

void appendSettings(Out out, const config::Options& o, const planning::ScanResult& plan) {
  // Escapes before styling: the other way round, the escape sequences that the style adds would be
  // escaped as well and show up as text.
  auto info = [&](std::string_view text) {
    fmt::format_to(out, "{}\n", screens::styleMuted().Render(escapeControls(text)));
  };
  fmt::format_to(out, "{}\n", screens::styleTitle().Render("Vandrel Plan"));
  // Warnings about the plan as a whole come right under the title, ahead of the settings, and do
  // not count towards the capped list further down.
  if (!plan.GeocodingFailure.empty()) {
    fmt::format_to(out, "Warning: {}\n", escapeControls(plan.GeocodingFailure));
  }
  if (const std::string warning = planning::journalWithoutCopiesWarning(plan); !warning.empty()) {
    fmt::format_to(out, "Warning: {}\n", warning);
  }
  info("Source: " + o.Source);
  info("Target: " + remote::shownTarget(o.Target));
  info("Geocoder: " + o.Geocoder);
  info("Collision mode: " + o.CollisionMode);
  // The options hold the shifts as typed, so they are parsed again here; an entry that does not
  // parse gets no line.
  for (const std::string& text : o.TimeShift) {
    if (const auto shift = config::parseTimeShift(text)) {
      info("Time shift: " + config::describeTimeShift(*shift));
    }
  }
  fmt::format_to(out, "Geohash precision: {} | Segment gap: {}min\n", o.GeohashPrecision,
                 o.SegmentGapMinutes);
  fmt::format_to(out, "Days: {} | Files: {} | Geocode requests: {}\n", plan.Days.size(),
                 plan.TotalFiles, plan.GeocodeRequests);
  // From here on a line appears just when it has something to tell, so a first import into an
  // empty album is not padded with zero counts.
  if (const std::string sidecars = planning::sidecarsLine(plan); !sidecars.empty()) {
    fmt::format_to(out, "{}\n", sidecars);
  }
  if (!plan.ImportedBefore.empty()) fmt::format_to(out, "{}\n", planning::importedBeforeLine(plan));
  if (!plan.NoLongerInAlbum.empty())
    fmt::format_to(out, "{}\n", planning::noLongerInAlbumLine(plan));
  if (const std::string left = planning::notImportedLine(plan); !left.empty()) {
    fmt::format_to(out, "{}\n", escapeControls(left));
  }
  fmt::format_to(out, "\n");
}

void appendEvents(Out out, const planning::ScanResult& plan) {
  auto stats = planning::BuildEventStats(plan);
  fmt::format_to(out, "Events: {} segments | {} distinct event types\n", stats.segments,
                 stats.distinct);
  // Keeps the loop inside the list when there are fewer types than the cap: with 3 types it prints
  // 3 lines, with 12 it prints the first 8 in the order BuildEventStats gives.
  auto shown = std::min(stats.counts.size(), kShownEventTypes);
  for (std::size_t i = 0; i < shown; ++i) {
    fmt::format_to(out, "- {}: {}\n", stats.counts[i].Label, stats.counts[i].Count);
  }
  fmt::format_to(out, "\n");
}

void appendDays(Out out, const planning::ScanResult& plan) {
  for (const auto& day : plan.Days) {
    fmt::format_to(out, "{} ({} files, gps: {}, segments: {})\n", day.FolderName, day.FilesCount,
                   day.GPSPoints, day.Segments.size());
    for (const auto& seg : day.Segments) {
      fmt::format_to(out, "  {} | {} | files={} gps={}\n", seg.FolderName,
                     planning::toString(seg.Mode), seg.Files.size(), seg.GPSPoints);
    }
  }
  // An empty plan has two causes: files were found but left out, or there were none to begin with.
  // leavesFilesOut tells them apart, so that a card already imported is not reported as holding no
  // media.
  if (plan.Days.empty()) {
    fmt::format_to(
        out, "{}\n",
        planning::leavesFilesOut(plan) ? "Nothing new to copy." : "No media files found.");
  }
}

void appendWarnings(Out out, const planning::ScanResult& plan) {
  if (plan.Warnings.empty()) return;
  // The heading gives the full count, so 12 warnings read "Warnings: 12" above five lines and the
  // reader can tell that some are not listed.
  fmt::format_to(out, "\nWarnings: {} (showing up to 5)\n", plan.Warnings.size());
  auto shown = std::min(plan.Warnings.size(), kShownWarnings);
  for (std::size_t i = 0; i < shown; ++i) {
    fmt::format_to(out, "- {}\n", escapeControls(plan.Warnings[i]));
  }
}

void appendCollisions(Out out, const planning::ScanResult& plan) {
  // Worked out from the plan at this point, so the report shows name clashes before anything is
  // copied.
  auto collisions = planning::FindCollisions(plan);
  if (collisions.empty()) return;
  fmt::format_to(out, "\nPreflight collisions: {} (showing up to 10)\n", collisions.size());
  auto shown = std::min(collisions.size(), kShownCollisions);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& c = collisions[i];
    fmt::format_to(out, "- day={} segment={} file={} count={}\n", c.Day, c.Segment,
                   escapeControls(c.FileName), c.Occurrences);
  }
  fmt::format_to(out,
                 "Recommendation: rename edge cases on SD card before apply, or use "
                 "--collision-mode=suffix.\n");
}

}  // namespace

std::string renderCaptureTimes(const planning::ScanResult& plan) {
  std::string listing = fmt::format("\nCapture times: {} files\n", plan.CaptureTimes.size());
  // Appends at the end of the string, so the files follow the heading already in it.
  Out out(listing);
  for (const planning::CaptureTimeSource& file : plan.CaptureTimes) {
    const LocalDateTime t = toLocal(file.Captured);
    fmt::format_to(out, "{}  {:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}  {}",
                   escapeControls(file.Path), t.year, t.month, t.day, t.hour, t.minute, t.second,
                   escapeControls(file.Source));
    // The line is still open here, so the correction lands behind the source of the time. It is
    // shown for information and not added to the time printed; a zero shift is left out.
    if (file.Shift.count() != 0) {
      fmt::format_to(out, ", clock shifted {}", config::formatShift(file.Shift));
    }
    fmt::format_to(out, "\n");
  }
  return listing;
}

std::string renderPlanReport(const config::Options& options, const planning::ScanResult& plan) {
  std::string report;
  // Refers to report and holds no position of its own. The append functions can therefore take it
  // by value and ignore what format_to returns, and their text still ends up one after the other.
  Out out(report);
  appendSettings(out, options, plan);
  appendEvents(out, plan);
  appendDays(out, plan);
  appendWarnings(out, plan);
  appendCollisions(out, plan);
  return report;
}

}  // namespace vandrel::cli
