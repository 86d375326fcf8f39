/*
 * Turns a copier's name into the callable that copies; names match exactly, so "Builtin" or an
 * empty one fails.
 */
#include "transfer/file_copier.h"

#include "base/quote.h"
#include "transfer/builtin_copy.h"
#include "transfer/rclone_copy.h"

namespace vandrel::transfer {

Result<FileCopier> makeFileCopier(const std::string& name) {
  if (name == "builtin") return builtinCopier();
  if (name == "rclone") return rcloneCopier();
  return fail("unsupported copier " + quote(name));
}

}  // namespace vandrel::transfer
