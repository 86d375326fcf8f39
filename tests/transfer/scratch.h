#pragma once
// Helpers for the transfer tests: the shared scratch directory and file
// helpers, executable scripts, PATH set for one test, and looks at
// processes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/scratch_dir.h"

namespace vandrel::transfer::test {

namespace fs = std::filesystem;

using vandrel::testing::readFile;
using vandrel::testing::ScratchDir;
using vandrel::testing::writeFile;

// Names in a folder, hidden ones included, sorted.
inline std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

// An executable shell script at `path` with the given body.
inline void writeScript(const std::string& path, std::string_view body) {
  writeFile(path, "#!/bin/sh\n" + std::string(body) + "\n");
  ::chmod(path.c_str(), 0755);
}

// Sets PATH for the lifetime of the object.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;
  ~ScopedPath() {
    if (old_) {
      ::setenv("PATH", old_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

  // `dir` in front of the current PATH.
  static std::string prefixed(const std::string& dir) {
    const char* old = std::getenv("PATH");
    return old != nullptr ? dir + ":" + old : dir;
  }

 private:
  std::optional<std::string> old_;
};

// Sets one environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A small file system of its own (tmpfs, or `type`) at `dir` for the
// lifetime of the object, to make a full or read-only disk real. Mounting
// needs root; check `mounted()` and skip otherwise.
class SmallDisk {
 public:
  SmallDisk(const std::string& dir, const std::string& options, const char* type = "tmpfs")
      : dir_(dir) {
    fs::create_directories(dir);
    mounted_ = ::mount(type, dir.c_str(), type, 0, options.c_str()) == 0;
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// Changes the working directory for the lifetime of the object.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// Waits (boundedly) for a file to appear and holds content; returns it.
inline std::string awaitFile(const std::string& path) {
  for (int i = 0; i < 3000; ++i) {
    std::string content = readFile(path);
    if (!content.empty() && content.back() == '\n') return content;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "no " << path;
  return {};
}

// True when no process with this id exists any more: not even a zombie.
inline bool reaped(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// True when the process has ended: gone, or a zombie left to someone else
// (an orphan's reaper is not ours to wait for).
// A killed process may take a moment to die, so this waits (boundedly).
inline bool ended(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    std::size_t paren = stat.rfind(')');
    if (stat.empty() || (paren != std::string::npos && stat.substr(paren + 2, 1) == "Z")) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The number of open file descriptors of this process.
inline int openFds() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

}  // namespace vandrel::transfer::test
