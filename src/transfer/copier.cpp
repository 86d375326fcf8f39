#include "transfer/copier.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ranges>
#include <string_view>

#include "base/cancel.h"
#include "base/quote.h"
#include "base/sys_error.h"
#include "transfer/child_process.h"

namespace vandrel::transfer {
namespace {

using planning::DayPlan;
using planning::PlannedCopy;
using planning::SegmentPlan;

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates `dir` and its missing parents with mode 0755. An existing
// directory, or a link to one, is fine.
Status makeDirs(const std::string& dir) {
  if (isDirectory(dir)) return {};
  std::size_t end = dir.find_last_not_of('/');
  std::size_t slash = end == std::string::npos ? std::string::npos : dir.rfind('/', end);
  if (slash != std::string::npos && slash > 0) {
    if (Status parent = makeDirs(dir.substr(0, slash)); !parent) return parent;
  }
  if (::mkdir(dir.c_str(), 0755) == 0) return {};
  int err = errno;
  if (isDirectory(dir)) return {};
  return fail(sysError("mkdir " + dir, err));
}

// Closes the progress queue when the run returns, whichever way.
struct CloseOnReturn {
  ProgressQueue& events;
  ~CloseOnReturn() { events.close(); }
};

// The segment whose files are being placed.
struct Place {
  const std::string& day;      // day folder name
  const std::string& segment;  // segment folder name
  std::string folder;          // segment folder path
};

// One run of a plan. Methods fail only when the whole run must stop
// (cancellation, a refused send); problems with single files and folders
// are collected and the run goes on.
class PlanRun {
 public:
  PlanRun(std::stop_token token, ProgressQueue& events, const config::Options& options, int total,
          std::string rclone)
      : token_(std::move(token)),
        events_(events),
        options_(options),
        total_(total),
        rclone_(std::move(rclone)) {}

  Status execute(const std::vector<DayPlan>& days) {
    for (const DayPlan& day : days) {
      if (Status live = checkCanceled(token_); !live) return live;
      if (Status ran = runDay(day); !ran) return ran;
    }
    return send({kDone, "", "", "", summary_.Processed, total_});
  }

  ApplySummary takeSummary() { return std::move(summary_); }

  std::optional<Error> problems() const {
    if (problems_.empty()) return std::nullopt;
    // One line each: a line break inside a file name must not start another.
    return Error(
        fmt::format("{}", fmt::join(problems_ | std::views::transform(escapeControls), "\n")));
  }

 private:
  Status runDay(const DayPlan& day) {
    std::string folder = joinPath(options_.Target, day.FolderName);
    if (Status made = makeDirs(folder); !made) {
      problems_.push_back(Error::wrap("create destination " + folder, made.error()).text());
      return {};
    }
    if (Status sent = send({kDayStart, "", day.FolderName, "", 0, 0}); !sent) return sent;
    for (const SegmentPlan& segment : day.Segments) {
      if (Status ran = runSegment(day, folder, segment); !ran) return ran;
    }
    return {};
  }

  Status runSegment(const DayPlan& day, const std::string& dayFolder, const SegmentPlan& segment) {
    Place place{day.FolderName, segment.FolderName, joinPath(dayFolder, segment.FolderName)};
    if (Status sent = send(event(place, kSegmentStart)); !sent) return sent;
    if (Status made = makeDirs(place.folder); !made) {
      problems_.push_back(Error::wrap("create destination " + place.folder, made.error()).text());
      return {};
    }
    SegmentTargetNames names(options_.CollisionMode);
    for (const std::string& source : segment.Files) {
      if (Status placed = placeFile(place, source, names); !placed) return placed;
    }
    return {};
  }

  Status placeFile(const Place& place, const std::string& source, SegmentTargetNames& names) {
    if (Status live = checkCanceled(token_); !live) return live;
    Result<std::string> name = names.next(source);
    if (!name) {
      return warn(
          place,
          fmt::format("collision handling in segment {}: {}", place.segment, name.error().text()),
          name.error().text());
    }
    std::string target = joinPath(place.folder, *name);
    // Not following links: rclone would write through a link at the target,
    // even a dangling one, onto whatever it points at. A link there is a
    // target that exists, judged by its own size.
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) return keepExisting(place, source, target, st.st_size);
    int err = errno;
    if (err == ENOENT) return copyNew(place, source, target);
    return warn(place,
                Error::wrap("stat target " + target, sysError("lstat " + target, err)).text(),
                fmt::format("target stat failed: {}", baseName(source)));
  }

  Status copyNew(const Place& place, const std::string& source, const std::string& target) {
    Status copied = copyFile(source, target);
    if (copied) return fileDone(place, summary_.Copied, source, target);
    if (copied.error().is(ErrCanceled())) return copied;
    return warn(place, copied.error().text(), fmt::format("copy failed: {}", baseName(source)));
  }

  // rclone reads an argument that begins with "-" as a flag and one like
  // "name:rest" as a remote, so it only ever gets absolute paths; the plan
  // and the summary keep the paths as planned.
  Status copyFile(const std::string& source, const std::string& target) {
    Result<std::string> from = absolutePath(source);
    Result<std::string> to = from ? absolutePath(target) : from;
    if (!to) return fail(fmt::format("copy {} -> {}: {} ()", source, target, to.error().text()));
    ChildOutcome run = runChild(token_, rclone_, {"copyto", *from, *to});
    if (run.status) return {};
    if (run.status.error().is(ErrCanceled())) {
      // rclone writes straight to the target name: a killed copy would leave
      // a truncated file there, which a later run would keep as a mismatch.
      ::unlink(to->c_str());
      return run.status;
    }
    return fail(fmt::format("copy {} -> {}: {} ({})", source, target, run.status.error().text(),
                            trimmed(run.output)));
  }

  Status keepExisting(const Place& place, const std::string& source, const std::string& target,
                      off_t targetSize) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) {
      int err = errno;  // before the strings below can allocate over it
      return warn(place,
                  Error::wrap("stat source " + source, sysError("stat " + source, err)).text(),
                  fmt::format("source stat failed: {}", baseName(source)));
    }
    if (st.st_size == targetSize) return fileDone(place, summary_.SkippedExisting, source, target);
    return warn(place, "target exists with different size: " + target,
                fmt::format("target size mismatch: {}", baseName(source)));
  }

  Status fileDone(const Place& place, std::vector<PlannedCopy>& list, const std::string& source,
                  const std::string& target) {
    list.push_back({source, target});
    ++summary_.Processed;
    return send(event(place, kFileDone));
  }

  Status warn(const Place& place, std::string problem, std::string message) {
    problems_.push_back(std::move(problem));
    return send(event(place, kWarning, std::move(message)));
  }

  ProgressEvent event(const Place& place, const char* kind, std::string message = {}) const {
    return {kind, std::move(message), place.day, place.segment, summary_.Processed, total_};
  }

  Status send(ProgressEvent event) { return sendProgressEvent(token_, events_, std::move(event)); }

  std::stop_token token_;
  ProgressQueue& events_;
  const config::Options& options_;
  const int total_;
  const std::string rclone_;
  ApplySummary summary_;
  std::vector<std::string> problems_;
};

}  // namespace

ApplyOutcome ApplyPlanWithSummary(std::stop_token token, const planning::ScanResult& plan,
                                  ProgressQueue& events, const config::Options& options) {
  CloseOnReturn closer{events};
  Result<std::string> rclone = lookPath("rclone");
  if (!rclone) {
    return {{}, Error::wrap("rclone is required but was not found in PATH", rclone.error())};
  }
  PlanRun run(std::move(token), events, options, plan.TotalFiles, *rclone);
  Status finished = run.execute(plan.Days);
  if (!finished) return {run.takeSummary(), finished.error()};
  return {run.takeSummary(), run.problems()};
}

Status sendProgressEvent(std::stop_token token, ProgressQueue& events, ProgressEvent event) {
  if (events.send(std::move(event), token)) return {};
  if (token.stop_requested()) return fail(ErrCanceled());
  return fail("send progress event: queue closed");
}

Result<std::string> SegmentTargetNames::next(std::string_view source) {
  const std::string_view base = baseName(source);
  auto seen = seen_.try_emplace(std::string(base), 0).first;
  return resolveTargetName(seen->first, ++seen->second, mode_);
}

Result<std::string> resolveTargetName(const std::string& base, int occurrence,
                                      const std::string& mode) {
  if (occurrence < 2) return base;
  if (mode == "suffix" || mode == "ask") return uniqueName(base, occurrence);
  if (mode == "fail") return fail("filename collision: " + base);
  return fail("unsupported collision mode " + quote(mode));
}

std::string uniqueName(const std::string& name, int n) {
  if (n < 2) return name;
  std::size_t mark = name.find_last_of("./");
  std::size_t split = mark != std::string::npos && name[mark] == '.' ? mark : name.size();
  return fmt::format("{}_{}{}", name.substr(0, split), n, name.substr(split));
}

}  // namespace vandrel::transfer
