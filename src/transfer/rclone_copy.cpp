#include "transfer/rclone_copy.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/cancel.h"
#include "base/path.h"
#include "base/sys_error.h"
#include "base/text.h"
#include "transfer/child_process.h"

namespace vandrel::transfer {
namespace {

// rclone reads an argument that begins with "-" as a flag and one like
// "name:rest" as a remote, so it only ever gets absolute paths.
Result<std::int64_t> copyWithRclone(const std::string& rclone, std::stop_token token,
                                    const std::string& source, const std::string& target) {
  Result<std::string> from = absolutePath(source);
  Result<std::string> to = from ? absolutePath(target) : from;
  if (!to) return std::unexpected(to.error());
  ChildOutcome run = runChild(std::move(token), rclone, {"copyto", *from, *to});
  if (!run.status) {
    // rclone writes straight to the target name: a failed or killed copy
    // would leave a truncated file there, which later runs would keep.
    ::unlink(to->c_str());
    if (run.status.error().is(ErrCanceled())) return std::unexpected(run.status.error());
    return fail(fmt::format("{} ({})", run.status.error().text(), trimSpace(run.output)));
  }
  struct stat st {};
  if (::stat(from->c_str(), &st) != 0) {
    int err = errno;  // before the string below can allocate over it
    return fail(sysError("stat " + source, err));
  }
  return static_cast<std::int64_t>(st.st_size);
}

}  // namespace

Result<FileCopier> rcloneCopier() {
  Result<std::string> rclone = lookPath("rclone");
  if (!rclone) {
    return fail(Error::wrap("rclone is required but was not found in PATH", rclone.error()));
  }
  return [rclone = *rclone](std::stop_token token, const std::string& source,
                            const std::string& target) {
    return copyWithRclone(rclone, std::move(token), source, target);
  };
}

}  // namespace vandrel::transfer
