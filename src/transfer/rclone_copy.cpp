#include "transfer/rclone_copy.h"

#include <fmt/format.h>
#include <unistd.h>

#include <memory>

#include "base/cancel.h"
#include "base/path.h"
#include "base/text.h"
#include "transfer/child_process.h"
#include "transfer/regular_file.h"

namespace vandrel::transfer {
namespace {

Result<CopiedContent> hashSource(const std::stop_token& token, RegularFile& source,
                                 const std::string& path, const FileIdentity& before) {
  auto buffer = std::make_unique<char[]>(kFileBufferSize);
  Result<HashedRead> read = hashFile(token, source.fd.get(), {buffer.get(), kFileBufferSize});
  if (!read) return fail(Error::wrap("read the source", read.error()));
  if (Status same = checkSourceUnchanged(source.fd.get(), path, before); !same) {
    return std::unexpected(same.error());
  }
  if (read->size != before.size) return fail("source changed size during the copy");
  return CopiedContent{before, read->hash};
}

// rclone reads an argument that begins with "-" as a flag and one like
// "name:rest" as a remote, so it only ever gets absolute paths. The source
// is held open across the copy and hashed afterwards, so that the read-back
// compares the copy with the very bytes the card held; a source that changed
// meanwhile makes the copy fail.
Result<CopiedContent> copyWithRclone(const std::string& rclone, std::stop_token token,
                                     const std::string& source, const std::string& target,
                                     const CopyProgress& progress) {
  Result<std::string> from = absolutePath(source);
  Result<std::string> to = from ? absolutePath(target) : from;
  if (!to) return std::unexpected(to.error());
  Result<RegularFile> in = openRegularFile(*from, "source");
  if (!in) return std::unexpected(in.error());
  const FileIdentity before = FileIdentity::of(in->status);
  ChildOutcome run = runChild(token, rclone, {"copyto", *from, *to});
  Result<CopiedContent> copied =
      run.status ? hashSource(token, *in, *from, before) : std::unexpected(run.status.error());
  if (copied) {
    if (progress) progress(before.size);
    return copied;
  }
  // rclone writes straight to the target name: a failed or killed copy
  // would leave a truncated file there, which later runs would keep.
  ::unlink(to->c_str());
  if (copied.error().is(ErrCanceled()) || run.status) return copied;
  return fail(fmt::format("{} ({})", run.status.error().text(), trimSpace(run.output)));
}

}  // namespace

Result<FileCopier> rcloneCopier() {
  Result<std::string> rclone = lookPath("rclone");
  if (!rclone) {
    return fail(Error::wrap("rclone is required but was not found in PATH", rclone.error()));
  }
  return [rclone = *rclone](std::stop_token token, const std::string& source,
                            const std::string& target, const CopyProgress& progress) {
    return copyWithRclone(rclone, std::move(token), source, target, progress);
  };
}

}  // namespace vandrel::transfer
