#include "remote/remote_album.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <utility>

#include "base/cancel.h"
#include "base/path.h"
#include "base/quote.h"
#include "base/sys_error.h"
#include "base/temporary_name.h"
#include "base/text.h"

namespace vandrel::remote {
namespace {

using namespace std::chrono_literals;

// The random part of the names of the probe's and the lock's files.
constexpr std::size_t kRandomLetters = 6;
constexpr std::string_view kProbeMark = ".vandrel-probe-";
// rclone's fs.ModTimeNotSupported (100 years, in ns): the "Precision" of a
// remote that keeps no times. Its server still shows a time (the upload's),
// which says nothing about the photo.
constexpr std::int64_t kModTimeNotSupported = 3153600000000000000;
// A small file is copied in milliseconds, so the first look comes soon;
// a large one needs no more than a few looks a second. Each look waits a
// step longer than the last (not twice as long), so a copy's end is seen
// soon after it comes.
constexpr std::chrono::milliseconds kFirstPoll = 5ms;
constexpr std::chrono::milliseconds kLongestPoll = 250ms;
// Uploads of this size or more set the pace that the first look at the
// next one is timed by; below it, the fixed cost of a copy hides the pace.
constexpr std::int64_t kPacingBytes = 256 * 1024;
// A stopped copy ends within milliseconds; past this the server is stuck,
// and its temporary file is removed all the same.
constexpr std::chrono::seconds kStopGrace = 30s;

// Waits `interval`, or less when `token` stops.
void pause(std::stop_token token, std::chrono::milliseconds interval) {
  std::mutex mu;
  std::condition_variable_any never;
  std::unique_lock lock(mu);
  never.wait_for(lock, token, interval, [] { return false; });
}

// Runs its action on every way out of a scope.
class OnExit {
 public:
  explicit OnExit(std::function<void()> action) : action_(std::move(action)) {}
  ~OnExit() { action_(); }
  OnExit(const OnExit&) = delete;
  OnExit& operator=(const OnExit&) = delete;

 private:
  std::function<void()> action_;
};

// A folder of our own in the temporary directory, for the small files
// (probes, the lock) that reach the remote the way photos do: by copyfile
// from a local file.
class LocalStage {
 public:
  static Result<LocalStage> make() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vandrel-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return fail(sysError("mkdtemp " + pattern, errno));
    return LocalStage(std::move(pattern));
  }
  LocalStage(LocalStage&& other) noexcept : dir_(std::exchange(other.dir_, {})) {}
  LocalStage& operator=(LocalStage&&) = delete;
  ~LocalStage() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  Result<std::string> write(std::string_view text) const {
    const std::string path = dir_ + "/content";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) return fail(fmt::format("write {}: failed", quote(path)));
    return path;
  }

 private:
  explicit LocalStage(std::string dir) : dir_(std::move(dir)) {}
  std::string dir_;
};

// "2024-03-01T11:11:12.123456789+01:00" or "...Z", as rclone writes times.
std::optional<Instant> parseTime(const std::string& text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute,
                  &second, &used) != 6) {
    return std::nullopt;
  }
  std::string_view rest = std::string_view(text).substr(static_cast<std::size_t>(used));
  long nanos = 0;
  if (rest.starts_with('.')) {
    rest.remove_prefix(1);
    int digits = 0;
    for (; !rest.empty() && rest[0] >= '0' && rest[0] <= '9'; rest.remove_prefix(1), ++digits) {
      if (digits < 9) nanos = nanos * 10 + (rest[0] - '0');
    }
    for (; digits < 9; ++digits) nanos *= 10;
  }
  int offset = 0;  // seconds east of UTC
  if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
    int offsetHours = 0, offsetMinutes = 0;
    if (std::sscanf(std::string(rest.substr(1)).c_str(), "%2d:%2d", &offsetHours, &offsetMinutes) !=
        2) {
      return std::nullopt;
    }
    offset = (rest[0] == '-' ? -1 : 1) * (offsetHours * 3600 + offsetMinutes * 60);
  } else if (rest != "Z") {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) return std::nullopt;
  const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  return instantFromEpoch(days * 86400 + hour * 3600 + minute * 60 + second - offset, nanos);
}

bool flag(const Json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

std::string textAt(const Json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

Result<std::int64_t> numberAt(const Json& object, const char* name, std::string_view method) {
  const auto found = object.is_object() ? object.find(name) : object.end();
  if (found == object.end() || !found->is_number_integer()) {
    return fail(fmt::format("{}: the answer has no {}", method, name));
  }
  return found->get<std::int64_t>();
}

// One item of operations/stat or operations/list; its time only where
// the remote keeps times, its hashes only where they were asked for.
Result<RemoteEntry> entryOf(const Json& item, bool keepsModTimes, std::string_view method) {
  if (!item.is_object()) return fail(fmt::format("{}: the answer holds no item", method));
  RemoteEntry entry;
  entry.isDir = flag(item, "IsDir");
  Result<std::int64_t> size = numberAt(item, "Size", method);
  if (!size) return fail(size.error());
  entry.size = *size;
  if (keepsModTimes) entry.modTime = parseTime(textAt(item, "ModTime"));
  if (const auto found = item.find("Hashes"); found != item.end() && found->is_object()) {
    for (const auto& [type, value] : found->items()) {
      if (value.is_string() && !value.get<std::string>().empty()) {
        entry.hashes[type] = asciiLower(value.get<std::string>());
      }
    }
  }
  return entry;
}

// The folder part of `path`: "" for a name at the album's root.
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string hostName() {
  char host[256] = "";
  if (::gethostname(host, sizeof host - 1) != 0) return "unknown";
  return host;
}

// Whether the lock `holder` (lockHolder()) is a run of this host whose
// process is gone: killed, or ended by a power cut. Such a lock holds no
// one out. A pid given meanwhile to another process keeps the lock.
bool heldByEndedRunHere(std::string_view holder) {
  const std::string prefix = "host " + hostName() + ", pid ";
  if (!holder.starts_with(prefix)) return false;
  holder.remove_prefix(prefix.size());
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(holder.data(), holder.data() + holder.size(), pid);
  if (error != std::errc() || pid <= 0 || end == holder.data() || *end != ',') return false;
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

Error lockedBy(std::string_view holder) {
  return Error::tagged(fmt::format("the album is locked by another run ({}); if that run has "
                                   "ended, delete {} in the album's folder",
                                   escapeControls(trimSpace(holder)), RemoteAlbum::kLockName),
                       ErrAlbumLocked());
}

}  // namespace

const Error& ErrTargetExists() {
  static const Error exists("the name is taken");
  return exists;
}

const Error& ErrAlbumLocked() {
  static const Error locked("the album is locked");
  return locked;
}

Result<RemoteAlbum> RemoteAlbum::open(std::stop_token token, RcClient& client,
                                      const RemoteTarget& target) {
  RemoteAlbum album(client, target.fs + target.path,
                    "vandrel-album-" + randomLetters(kRandomLetters));
  Result<Json> answer = album.call(token, "operations/fsinfo", {{"fs", album.fs_}});
  if (!answer) return fail(answer.error());
  if (const auto hashes = answer->find("Hashes"); hashes != answer->end() && hashes->is_array()) {
    for (const Json& hash : *hashes) {
      if (hash.is_string()) album.info_.hashes.push_back(hash.get<std::string>());
    }
  }
  if (const auto features = answer->find("Features");
      features != answer->end() && features->is_object()) {
    album.info_.caseInsensitive = flag(*features, "CaseInsensitive");
    album.info_.canMove = flag(*features, "Move");
  }
  Result<std::int64_t> precision = numberAt(*answer, "Precision", "operations/fsinfo");
  album.info_.keepsModTimes = precision && *precision != kModTimeNotSupported;
  return album;
}

RemoteAlbum::RemoteAlbum(RemoteAlbum&& other) noexcept
    : client_(std::exchange(other.client_, nullptr)),
      fs_(std::move(other.fs_)),
      group_(std::move(other.group_)),
      info_(std::move(other.info_)),
      lockHolder_(std::exchange(other.lockHolder_, std::nullopt)),
      bytesPerSecond_(other.bytesPerSecond_) {}

RemoteAlbum::~RemoteAlbum() {
  // Not through call(): that would name the group again.
  if (client_ != nullptr) (void)client_->call({}, "core/stats-delete", {{"group", group_}});
}

// Every call counts in the album's group: without one, rclone makes a group
// per call and complains past a thousand.
Result<Json> RemoteAlbum::call(std::stop_token token, std::string_view method, Json params) {
  params["_group"] = group_;
  return client_->call(std::move(token), method, params);
}

Result<bool> RemoteAlbum::probeRename(std::stop_token token) {
  const std::string tag = randomLetters(kRandomLetters);
  const std::string moved = std::string(kProbeMark) + tag + "-a";
  const std::string kept = std::string(kProbeMark) + tag + "-b";
  OnExit cleanUp([&] {
    discard(moved);
    discard(kept);
  });
  // Of different sizes, so what is left tells which is which.
  if (Status made = copyText(token, "a", moved); !made) return fail(made.error());
  if (Status made = copyText(token, "bb", kept); !made) return fail(made.error());
  const Status move = this->move(token, moved, kept);
  Result<std::optional<RemoteEntry>> from = statFile(token, moved);
  if (!from) return fail(from.error());
  Result<std::optional<RemoteEntry>> onto = statFile(token, kept);
  if (!onto) return fail(onto.error());
  if (!move && *from && *onto && (*onto)->size == 2) return true;
  if (move && !*from && *onto && (*onto)->size == 1) return false;
  return fail(fmt::format("probe whether the remote replaces names: the move {}, and then {}",
                          move ? "went through" : "failed (" + move.error().text() + ")",
                          *onto ? fmt::format("the target held {} bytes", (*onto)->size)
                                : std::string("the target was gone")));
}

Result<std::optional<RemoteEntry>> RemoteAlbum::stat(std::stop_token token, const std::string& path,
                                                     WithHashes hashes) {
  return look(std::move(token), path, hashes, false);
}

Result<std::optional<RemoteEntry>> RemoteAlbum::statFile(std::stop_token token,
                                                         const std::string& path,
                                                         WithHashes hashes) {
  return look(std::move(token), path, hashes, true);
}

Result<std::optional<RemoteEntry>> RemoteAlbum::look(std::stop_token token, const std::string& path,
                                                     WithHashes hashes, bool filesOnly) {
  Json params = {{"fs", fs_}, {"remote", path}, {"opt", Json::object()}};
  if (hashes == WithHashes::yes) params["opt"]["showHash"] = true;
  if (filesOnly) params["opt"]["filesOnly"] = true;
  Result<Json> answer = call(token, "operations/stat", std::move(params));
  if (!answer) return fail(answer.error());
  const auto item = answer->find("item");
  if (item == answer->end() || item->is_null()) return std::nullopt;
  Result<RemoteEntry> entry = entryOf(*item, info_.keepsModTimes, "operations/stat");
  if (!entry) return fail(entry.error());
  return *entry;
}

Result<std::vector<album::TreeEntry>> RemoteAlbum::list(std::stop_token token,
                                                        const std::string& dir) {
  Result<Json> listed = call(token, "operations/list", {{"fs", fs_}, {"remote", dir}});
  if (!listed && listed.error().is(ErrRcNotFound())) return std::vector<album::TreeEntry>();
  if (!listed) return fail(listed.error());
  const auto items = listed->find("list");
  if (items == listed->end() || !items->is_array()) {
    return fail("operations/list: the answer has no list");
  }
  std::vector<album::TreeEntry> entries;
  entries.reserve(items->size());
  for (const Json& item : *items) {
    Result<RemoteEntry> entry = entryOf(item, info_.keepsModTimes, "operations/list");
    if (!entry) return fail(entry.error());
    album::TreeEntry& listedEntry = entries.emplace_back();
    listedEntry.name = textAt(item, "Name");
    listedEntry.isFolder = entry->isDir;
    listedEntry.isFile = !entry->isDir;
    listedEntry.size = entry->isDir ? 0 : entry->size;
    if (entry->modTime) listedEntry.modifiedNanos = entry->modTime->time_since_epoch().count();
  }
  // A listing comes in the order the backend gives.
  std::sort(entries.begin(), entries.end(),
            [](const album::TreeEntry& a, const album::TreeEntry& b) { return a.name < b.name; });
  return entries;
}

Status RemoteAlbum::mkdir(std::stop_token token, const std::string& dir) {
  Result<Json> made = call(token, "operations/mkdir", {{"fs", fs_}, {"remote", dir}});
  if (!made) return fail(made.error());
  return {};
}

Result<std::string> RemoteAlbum::upload(std::stop_token token, const std::string& localPath,
                                        const std::string& remoteDir, const std::string& finalName,
                                        const ByteProgress& onBytes) {
  // Named as the local copier names its temporary files, so that one sweep
  // of leftovers knows both.
  const std::string temp = joinPath(remoteDir, temporaryName(finalName));
  if (Status copied = copyIn(token, localPath, temp, onBytes); !copied) return fail(copied.error());
  return temp;
}

// The copy runs as a job of the server, so that it can be followed and
// stopped; the bytes it has sent are what the album's group gained since
// it began.
Status RemoteAlbum::copyIn(std::stop_token token, const std::string& localPath,
                           const std::string& remotePath, const ByteProgress& onBytes) {
  // rclone would take a relative source for a folder of its own.
  if (!localPath.starts_with('/')) {
    return fail(fmt::format("upload {}: not an absolute path", quote(localPath)));
  }
  const std::size_t slash = localPath.rfind('/');
  const std::string sourceDir = slash == 0 ? "/" : localPath.substr(0, slash);
  // Only for the timing of the looks: what is copied is rclone's to read.
  std::error_code unknown;
  const std::uintmax_t size = std::filesystem::file_size(localPath, unknown);
  const std::int64_t bytes = unknown ? 0 : static_cast<std::int64_t>(size);
  Result<std::int64_t> before = groupBytes(token);
  if (!before) return fail(before.error());
  const auto start = std::chrono::steady_clock::now();
  Result<Json> started = call(token, "operations/copyfile",
                              {{"srcFs", sourceDir},
                               {"srcRemote", localPath.substr(slash + 1)},
                               {"dstFs", fs_},
                               {"dstRemote", remotePath},
                               {"_async", true},
                               {"_config", {{"NoCheckDest", true}}}});
  if (!started) {
    // A call cut short may still have started the copy.
    discard(remotePath);
    return fail(started.error());
  }
  Result<std::int64_t> jobId = numberAt(*started, "jobid", "operations/copyfile");
  if (!jobId) return fail(jobId.error());
  auto toldBytes = start;
  std::chrono::milliseconds wait = firstLook(bytes);
  std::chrono::milliseconds step = kFirstPoll;
  while (true) {
    pause(token, wait);
    wait = std::exchange(step, std::min(step + kFirstPoll, kLongestPoll));
    if (token.stop_requested()) {
      (void)finishCopy(*jobId, remotePath);
      return fail(ErrCanceled());
    }
    Result<Json> status = call(token, "job/status", {{"jobid", *jobId}});
    if (!status) {
      (void)finishCopy(*jobId, remotePath);
      return fail(status.error());
    }
    const bool finished = flag(*status, "finished");
    const auto now = std::chrono::steady_clock::now();
    if (onBytes && (finished || now - toldBytes >= kLongestPoll)) {
      toldBytes = now;
      Result<std::int64_t> sent = groupBytes(token);
      if (sent) onBytes(*sent - *before);
      // A large upload's bytes so far tell when it should end: the look
      // comes then, and short steps after it, not a whole step late.
      const std::int64_t sentHere = sent ? *sent - *before : 0;
      if (sentHere > 0 && bytes > sentHere) {
        const auto left = std::chrono::duration<double>(now - start) *
                          (static_cast<double>(bytes - sentHere) / static_cast<double>(sentHere));
        if (left < wait) {
          wait = std::max(kFirstPoll, std::chrono::ceil<std::chrono::milliseconds>(left));
          step = kFirstPoll;
        }
      }
    }
    if (finished && flag(*status, "success")) {
      notePace(bytes, now - start);
      return {};
    }
    if (finished) {
      discard(remotePath);
      return fail(fmt::format("copy {} to {}: {}", quote(localPath), quote(remotePath),
                              textAt(*status, "error")));
    }
  }
}

// Every look at an upload is a request the server must answer and check
// the password of; over thousands of photos they cost as much as the
// copies. So the first look comes shortly before the upload should end at
// the pace of the last large one, and only then do the short steps begin.
std::chrono::milliseconds RemoteAlbum::firstLook(std::int64_t bytes) const {
  if (bytesPerSecond_ <= 0 || bytes < kPacingBytes) return kFirstPoll;
  const std::chrono::milliseconds expected(bytes * 1000 / bytesPerSecond_);
  return std::clamp(expected * 3 / 4, kFirstPoll, kLongestPoll);
}

void RemoteAlbum::notePace(std::int64_t bytes, std::chrono::steady_clock::duration took) {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
  if (bytes >= kPacingBytes && nanos > 0) {
    bytesPerSecond_ = static_cast<std::int64_t>(static_cast<double>(bytes) * 1e9 / nanos);
  }
}

// Stops the copy job `jobId`, waits for it to end, and removes what it
// wrote: an upload grows under its name, so a stopped one leaves a part.
// Not stopped by the run's token, since it is what a stopped run does.
Status RemoteAlbum::finishCopy(std::int64_t jobId, const std::string& remotePath) {
  OnExit cleanUp([&] { discard(remotePath); });
  (void)call({}, "job/stop", {{"jobid", jobId}});
  const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
  for (std::chrono::milliseconds wait = kFirstPoll;; wait = std::min(wait * 2, kLongestPoll)) {
    Result<Json> status = call({}, "job/status", {{"jobid", jobId}});
    if (!status) return fail(status.error());
    if (flag(*status, "finished")) return {};
    if (std::chrono::steady_clock::now() > deadline) {
      return fail(fmt::format("copy to {}: it did not stop", quote(remotePath)));
    }
    pause({}, wait);
  }
}

Result<std::int64_t> RemoteAlbum::groupBytes(std::stop_token token) {
  Result<Json> stats = call(token, "core/stats", {{"group", group_}});
  if (!stats) return fail(stats.error());
  return numberAt(*stats, "bytes", "core/stats");
}

Status RemoteAlbum::copyText(std::stop_token token, std::string_view text,
                             const std::string& remotePath) {
  Result<LocalStage> stage = LocalStage::make();
  if (!stage) return fail(stage.error());
  Result<std::string> local = stage->write(text);
  if (!local) return fail(local.error());
  return copyIn(token, *local, remotePath, {});
}

Status RemoteAlbum::move(std::stop_token token, const std::string& from, const std::string& to) {
  Result<Json> moved = call(token, "operations/movefile",
                            {{"srcFs", fs_},
                             {"srcRemote", from},
                             {"dstFs", fs_},
                             {"dstRemote", to},
                             {"_config", {{"NoCheckDest", true}}}});
  if (!moved) return fail(moved.error());
  return {};
}

Status RemoteAlbum::publish(std::stop_token token, const std::string& tempPath,
                            const std::string& finalPath, std::int64_t size, bool refusesReplace) {
  bool published = false;
  OnExit cleanUp([&] {
    if (!published) discard(tempPath);
  });
  const auto taken = [&] {
    return fail(Error::tagged(fmt::format("publish {}: the name is taken", quote(finalPath)),
                              ErrTargetExists()));
  };
  const auto notWhole = [&](const std::optional<RemoteEntry>& file) {
    return fail(fmt::format(
        "publish {}: the file {}", quote(finalPath),
        file ? fmt::format("holds {} of {} bytes", file->size, size) : std::string("is missing")));
  };
  if (refusesReplace) {
    const Status moved = move(token, tempPath, finalPath);
    Result<std::optional<RemoteEntry>> there =
        moved ? statFile(token, finalPath) : stat(token, finalPath);
    if (!moved) {
      // The server's refusal does not say why; a file at the name does.
      if (there && *there) return taken();
      return fail(Error::wrap(fmt::format("publish {}", quote(finalPath)), moved.error()));
    }
    // Ours now, whatever it holds: a copy that is not whole goes.
    published = true;
    if (!there) return fail(there.error());
    if (!*there || (*there)->size != size) {
      discard(finalPath);
      return notWhole(*there);
    }
    return {};
  }
  Result<std::optional<RemoteEntry>> temp = statFile(token, tempPath);
  if (!temp) return fail(temp.error());
  if (!*temp || (*temp)->size != size) return notWhole(*temp);
  Result<std::optional<RemoteEntry>> there = stat(token, finalPath);
  if (!there) return fail(there.error());
  if (*there) return taken();
  if (Status moved = move(token, tempPath, finalPath); !moved) {
    return fail(Error::wrap(fmt::format("publish {}", quote(finalPath)), moved.error()));
  }
  // The move may have been a copy and a delete, which can stop half-way.
  Result<std::optional<RemoteEntry>> left = statFile(token, tempPath);
  if (!left) return fail(left.error());
  Result<std::optional<RemoteEntry>> arrived = statFile(token, finalPath);
  if (!arrived) return fail(arrived.error());
  if (*left || !*arrived || (*arrived)->size != size) {
    return fail(fmt::format("publish {}: after the move the temporary file is {}, and the file {}",
                            quote(finalPath), *left ? "still there" : "gone",
                            *arrived ? fmt::format("holds {} of {} bytes", (*arrived)->size, size)
                                     : std::string("is missing")));
  }
  published = true;
  return {};
}

Status RemoteAlbum::remove(std::stop_token token, const std::string& path) {
  Result<Json> removed = call(token, "operations/deletefile", {{"fs", fs_}, {"remote", path}});
  if (!removed && !removed.error().is(ErrRcNotFound())) return fail(removed.error());
  return {};
}

Status RemoteAlbum::sweepLeftovers(std::stop_token token, const std::string& dir) {
  Result<std::vector<album::TreeEntry>> entries = list(token, dir);
  if (!entries) return fail(entries.error());
  for (const album::TreeEntry& entry : *entries) {
    if (!entry.isFile) continue;
    if (!isTemporaryName(entry.name) && !entry.name.starts_with(kProbeMark)) continue;
    if (Status removed = remove(token, joinPath(dir, entry.name)); !removed) return removed;
  }
  return {};
}

// Best effort, and not stopped by the run's token: clearing up is what a
// stopped run does last. What stays is named like our temporary files.
void RemoteAlbum::discard(const std::string& path) {
  (void)remove({}, path);
}

Status RemoteAlbum::read(std::stop_token token, const std::string& path, const ChunkSink& sink) {
  return client_->read(std::move(token), fs_, path, sink);
}

Result<std::string> RemoteAlbum::readText(std::stop_token token, const std::string& path) {
  std::string text;
  Status read = this->read(std::move(token), path, [&](std::string_view bytes) {
    text += bytes;
    return Status{};
  });
  if (!read) return fail(read.error());
  return text;
}

Status RemoteAlbum::writeText(std::stop_token token, std::string_view text, const std::string& path,
                              Replace replace) {
  const std::string temp = joinPath(folderOf(path), temporaryName(std::string(baseName(path))));
  if (Status written = copyText(token, text, temp); !written) return written;
  // Looking at the name first is safe on every server, and where the
  // server refuses to replace names, its move refuses as well.
  if (replace == Replace::no) return publish(token, temp, path, std::ssize(text), false);
  bool moved = false;
  OnExit cleanUp([&] {
    if (!moved) discard(temp);
  });
  const auto failed = [&](const Error& error) {
    return fail(Error::wrap(fmt::format("write {}", quote(path)), error));
  };
  const Status first = move(token, temp, path);
  if (first) {
    moved = true;
    return {};
  }
  // Refused where the server keeps taken names (WebDAV): the old file goes
  // first. A run that dies between the delete and the move leaves no file
  // at the name, only the temporary one, which the next sweep removes.
  Result<std::optional<RemoteEntry>> there = stat(token, path);
  if (!there) return failed(there.error());
  if (!*there || (*there)->isDir) return failed(first.error());
  if (Status removed = remove(token, path); !removed) return failed(removed.error());
  if (Status again = move(token, temp, path); !again) return failed(again.error());
  moved = true;
  return {};
}

// The lock is taken the way a photo is published: written under a name of
// its own, then moved to the lock's name by a server that refuses to
// replace it, so of two runs exactly one wins. Reading it back makes sure.
Result<Locking> RemoteAlbum::lock(std::stop_token token, bool refusesReplace,
                                  const std::string& holder) {
  if (!refusesReplace) return Locking::unsupported;
  if (lockHolder_) return fail("lock the album: it is locked already by this run");
  const std::string tag = randomLetters(kRandomLetters);
  const std::string name(kLockName);
  const std::string temp = name + "." + tag;
  if (Status written = copyText(token, holder, temp); !written) return fail(written.error());
  Status moved = move(token, temp, name);
  if (!moved) {
    Result<std::string> theirs = readText(token, name);
    // Read twice, so that a lock taken by another run in between stays.
    auto stillTheirs = [&] {
      Result<std::string> again = readText(token, name);
      return again && *again == *theirs;
    };
    if (theirs && heldByEndedRunHere(*theirs) && stillTheirs() && remove(token, name)) {
      moved = move(token, temp, name);
    }
    if (!moved) {
      discard(temp);
      if (!theirs) return fail(Error::wrap("lock the album", moved.error()));
      return fail(lockedBy(*theirs));
    }
  }
  Result<std::string> back = readText(token, name);
  if (!back) {
    // The move went through, so the file is ours: a lock no one can
    // confirm would only stand in the next run's way.
    discard(name);
    return fail(Error::wrap("lock the album: read it back", back.error()));
  }
  if (*back != holder) return fail(lockedBy(*back));
  lockHolder_ = holder;
  return Locking::held;
}

Status RemoteAlbum::unlock(std::stop_token token) {
  if (!lockHolder_) return {};
  Result<std::string> now = readText(token, std::string(kLockName));
  if (!now && !now.error().is(ErrRcNotFound())) return fail(now.error());
  const std::optional<std::string> ours = std::exchange(lockHolder_, std::nullopt);
  if (!now) return {};
  if (*now != *ours) {
    return fail(fmt::format("unlock the album: the lock is no longer ours but held by {}",
                            escapeControls(trimSpace(*now))));
  }
  return remove(token, std::string(kLockName));
}

std::string lockHolder(Instant started) {
  const LocalDateTime at = toLocal(started);
  return fmt::format("host {}, pid {}, started {:04}-{:02}-{:02} {:02}:{:02}:{:02}", hostName(),
                     ::getpid(), at.year, at.month, at.day, at.hour, at.minute, at.second);
}

}  // namespace vandrel::remote
