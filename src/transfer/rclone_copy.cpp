#include "transfer/rclone_copy.h"

#include <fmt/format.h>

#include <memory>
#include <span>
#include <vector>

#include "base/cancel.h"
#include "base/path.h"
#include "base/text.h"
#include "transfer/child_process.h"
#include "transfer/copy_check.h"
#include "transfer/regular_file.h"
#include "transfer/temporary_file.h"

namespace vandrel::transfer {
namespace {

// Newer rclone versions write into a file of their own naming beside the
// one they are given and rename it at the end; one killed with us would
// leave that file where the sweep does not look. So rclone is told to write
// in place, as older versions always do (they ignore the setting).
Status runRclone(const std::string& rclone, std::stop_token token, const std::string& from,
                 const std::string& to) {
  ChildOutcome run =
      runChild(std::move(token), rclone, {"copyto", from, to}, {"RCLONE_INPLACE=true"});
  if (run.status || run.status.error().is(ErrCanceled())) return run.status;
  const std::string_view said = trimSpace(run.output);
  if (said.empty()) return run.status;
  return fail(fmt::format("{} ({})", run.status.error().text(), said));
}

// rclone reads an argument that begins with "-" as a flag and one like
// "name:rest" as a remote, so it only ever gets absolute paths. It copies
// into a temporary file of ours, which takes the target name only once it
// is whole: neither a failed copy nor one killed with us is ever left under
// the photo's name. The source is held open across the copy and hashed
// afterwards, so that the read-back compares the copy with the very bytes
// the card held; a source that changed meanwhile makes the copy fail.
Result<CopiedContent> copyWithRclone(const std::string& rclone, std::stop_token token,
                                     const std::string& source, const std::string& target,
                                     std::span<char> buffer, const CopyProgress& progress) {
  Result<std::string> from = absolutePath(source);
  Result<std::string> to = from ? absolutePath(target) : from;
  if (!to) return std::unexpected(to.error());
  Result<RegularFile> in = openRegularFile(*from, "source");
  if (!in) return std::unexpected(in.error());
  const FileIdentity before = FileIdentity::of(in->status);
  Result<TemporaryFile> out = createTemporaryFile(*to);
  if (!out) return std::unexpected(out.error());
  out->handle().reset();  // rclone opens it by its name
  if (Status ran = runRclone(rclone, token, *from, out->path()); !ran) {
    return std::unexpected(ran.error());
  }
  Result<CopiedContent> copied = hashCopiedSource(token, *in, *from, before, buffer);
  if (!copied) return copied;
  // rclone's exit status alone is not trusted (settings in its environment
  // can make it skip the copy).
  if (Status whole = checkCopied(out->path(), before.size); !whole) {
    return std::unexpected(whole.error());
  }
  if (Status placed = placeWithoutReplacing(*out, *to); !placed) {
    return std::unexpected(placed.error());
  }
  if (progress) progress(before.size);
  return copied;
}

}  // namespace

Result<FileCopier> rcloneCopier() {
  Result<std::string> rclone = lookPath("rclone");
  if (!rclone) {
    return fail(Error::wrap("rclone is required but was not found in PATH", rclone.error()));
  }
  // One buffer for every source this copier hashes, not one allocated and
  // cleared again for each photo; shared, since a FileCopier is copyable.
  auto buffer = std::make_shared<std::vector<char>>(kFileBufferSize);
  return [rclone = *rclone, buffer](std::stop_token token, const std::string& source,
                                    const std::string& target, const CopyProgress& progress) {
    return copyWithRclone(rclone, std::move(token), source, target, *buffer, progress);
  };
}

}  // namespace vandrel::transfer
