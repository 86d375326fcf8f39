#include "cli/apply_progress.h"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <system_error>
#include <thread>

#include "base/bounded_queue.h"
#include "base/format_bytes.h"
#include "base/format_duration.h"
#include "base/quote.h"
#include "screens/progress.h"
#include "transfer/album_target.h"
#include "transfer/copier.h"
#include "tui/program.h"

namespace vandrel::cli {
namespace {

constexpr const char* kSubtitle = "Copying planned files to target";

using transfer::ProgressQueue;
// Held by pointer: GCC 12 misreads moving an optional error through the queue.
using ResultQueue = BoundedQueue<std::unique_ptr<transfer::ApplyOutcome>>;

// Follows the events until the queue is closed; may cancel the copy.
using Watcher = std::function<Status(const std::shared_ptr<ProgressQueue>&, std::stop_source&)>;

// The progress screen; cancels the copy when the user did.
Status watchOnScreen(const std::shared_ptr<ProgressQueue>& events, std::stop_source& cancel,
                     tui::ScreenMode mode, const planning::ScanResult& plan, std::string left,
                     std::string subtitle) {
  tui::Program program(mode);
  auto final = program.Run(screens::NewProgressModel(events, plan.TotalFiles, std::move(left),
                                                     std::move(subtitle), plan.TotalBytes));
  if (!final) return std::unexpected(final.error());
  if (final->Canceled()) cancel.request_stop();
  return {};
}

// Cancels the copy on the way out, before the worker is waited for.
struct CancelOnReturn {
  std::stop_source& cancel;
  ~CancelOnReturn() { cancel.request_stop(); }
};

// One line per day and per warning, for logs.
void watchAsLines(ProgressQueue& events) {
  while (auto event = events.receive()) {
    if (event->Kind == transfer::kDayStart) {
      std::cout << fmt::format("Copying {} ...", escapeControls(event->Day)) << std::endl;
    } else if (event->Kind == transfer::kWarning) {
      std::cout << fmt::format("Warning: {}", escapeControls(event->Message)) << std::endl;
    }
  }
}

// The count, then what it came to: "Copied 49 of 49 files (1.20 GiB in
// 0:14, 85.00 MiB/s)".
void printCount(const transfer::ApplySummary& summary, int total,
                std::chrono::steady_clock::duration took) {
  const int media = transfer::mediaCopies(summary.Copied);
  std::string line = fmt::format("Copied {} of {} files", media, total);
  if (!summary.SkippedExisting.empty()) {
    line += fmt::format(" ({} already in the target)", summary.SkippedExisting.size());
  }
  std::cout << line << std::endl;
  if (const auto sidecars = static_cast<int>(summary.Copied.size()) - media; sidecars > 0) {
    std::cout << fmt::format("Copied {} sidecars with their photos", sidecars) << std::endl;
  }
  const std::int64_t bytes = copiedBytes(summary);
  const double seconds = std::chrono::duration<double>(took).count();
  const auto speed =
      static_cast<std::int64_t>(seconds > 0 ? static_cast<double>(bytes) / seconds : 0);
  std::cout << fmt::format("Copied {} of {} files ({} in {}, {}/s)", media, total,
                           formatBytes(bytes),
                           formatDuration(std::chrono::round<std::chrono::seconds>(took)),
                           formatBytes(speed))
            << std::endl;
}

// Runs the copy engine on a worker while `watch` follows its events.
Result<transfer::ApplyOutcome> runCopy(std::stop_token stop, const planning::ScanResult& plan,
                                       const config::Options& options, transfer::ReadBack readBack,
                                       transfer::ChangeWatch* changes,
                                       transfer::AlbumTarget& target, const Watcher& watch) {
  std::cout << std::flush;
  auto events = std::make_shared<ProgressQueue>(transfer::kProgressQueueCapacity);
  // Room for the one entry, so the worker never waits on it.
  ResultQueue result(1);
  // The copy's cancellation: requested when the command's run is stopped,
  // on ctrl+c or ctrl+d on the screen, and on every way out, before the
  // worker is waited for. Only the copy's own, so that the way out leaves
  // the command's run going.
  std::stop_source cancel;
  std::stop_callback follow(stop, [&cancel] { cancel.request_stop(); });
  std::jthread worker;
  try {
    worker = std::jthread(
        [&plan, &result, events, options, readBack, changes, &target, token = cancel.get_token()] {
          result.send(std::make_unique<transfer::ApplyOutcome>(transfer::ApplyPlanWithSummary(
              token, plan, *events, options, target, readBack, changes)));
        });
  } catch (const std::system_error& e) {
    return fail(fmt::format("start copy worker: {}", e.what()));
  }
  CancelOnReturn cancelOnReturn{cancel};
  if (Status watched = watch(events, cancel); !watched) return std::unexpected(watched.error());
  // The worker always leaves its one entry, and nobody closes this queue.
  return std::move(**result.receive());
}

}  // namespace

Result<transfer::ApplyOutcome> copyWithProgress(std::stop_token stop,
                                                const planning::ScanResult& plan,
                                                const config::Options& options,
                                                transfer::ReadBack readBack,
                                                transfer::AlbumTarget& target) {
  const bool onTerminal = ::isatty(STDOUT_FILENO) == 1;
  const auto started = std::chrono::steady_clock::now();
  auto outcome = runCopy(std::move(stop), plan, options, readBack, nullptr, target,
                         [&](const auto& events, std::stop_source& cancel) -> Status {
                           if (onTerminal) {
                             return watchOnScreen(events, cancel, tui::ScreenMode::Inline, plan, "",
                                                  kSubtitle);
                           }
                           watchAsLines(*events);
                           return {};
                         });
  if (!outcome) return std::unexpected(outcome.error());
  if (!onTerminal) {
    printCount(outcome->summary, plan.TotalFiles, std::chrono::steady_clock::now() - started);
  }
  if (!outcome->error && readBack == transfer::ReadBack::yes) {
    if (Status read = reportReadBack(readThisRun(outcome->summary), target); !read) {
      outcome->error = read.error();
    }
  }
  return outcome;
}

Status reportReadBack(const std::vector<transfer::CopiedFile>& copies,
                      const transfer::AlbumTarget& album) {
  int verified = 0;
  int total = 0;
  for (const transfer::CopiedFile& copy : copies) {
    ++total;
    if (copy.check == transfer::ContentCheck::Match) {
      ++verified;
      continue;
    }
    const char* what = copy.check == transfer::ContentCheck::Mismatch     ? "Content mismatch"
                       : copy.check == transfer::ContentCheck::Unreadable ? "Could not read back"
                                                                          : "Not read back";
    std::cout << fmt::format("{}: {}", what, escapeControls(copy.Target)) << std::endl;
  }
  std::cout << fmt::format("Verified {} of {} copies by content", verified, total) << std::endl;
  if (const std::string means = album.verifiedMeans(); !means.empty()) {
    std::cout << means << std::endl;
  }
  if (verified == total) return {};
  return fail(fmt::format("{} of {} copies were not verified by content", total - verified, total));
}

std::int64_t copiedBytes(const transfer::ApplySummary& summary) {
  std::int64_t bytes = 0;
  for (const transfer::CopiedFile& copy : summary.Copied) bytes += copy.source.size;
  return bytes;
}

Result<transfer::ApplyOutcome> copyOnScreen(std::stop_token stop, const planning::ScanResult& plan,
                                            const config::Options& options,
                                            transfer::ChangeWatch* changes, std::string left,
                                            std::string subtitle, transfer::AlbumTarget& target) {
  return runCopy(std::move(stop), plan, options, transfer::ReadBack::yes, changes, target,
                 [&](const auto& events, std::stop_source& cancel) {
                   return watchOnScreen(events, cancel, tui::ScreenMode::AltScreen, plan,
                                        std::move(left), std::move(subtitle));
                 });
}

}  // namespace vandrel::cli
