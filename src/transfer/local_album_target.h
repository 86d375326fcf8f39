#pragma once
// An album in a folder of the local file system: the root is locked for the
// run (target_lock.h), copies are made by the chosen FileCopier, and the
// copies are flushed with the file system's own sync. The copier is made
// when a run opens the target, so that one missing on this machine stops
// the run that needs it and nothing before.

#include <memory>
#include <optional>
#include <string>

#include "album/journal_store.h"
#include "transfer/album_target.h"
#include "transfer/target_lock.h"

namespace vandrel::transfer {

class LocalAlbumTarget final : public AlbumTarget {
 public:
  // The folder `root` ("" for the working directory), copied into by the
  // copier called `copier` (makeFileCopier).
  LocalAlbumTarget(std::string root, std::string copier);

  const std::string& root() const override { return root_; }
  Result<std::vector<std::string>> open(std::stop_token token) override;
  album::JournalStore& journal() override { return journal_; }
  Status makeFolder(std::stop_token token, const std::string& folder) override;
  Status sweep(std::stop_token token, const std::string& folder) override;
  Result<std::optional<TargetFile>> look(std::stop_token token, const std::string& path) override;
  Result<CopiedContent> copy(std::stop_token token, const std::string& source,
                             const std::string& target, const CopyProgress& progress) override;
  Result<bool> sameContent(std::stop_token token, const std::string& source,
                           const std::string& target) override;
  Status updateChecksumList(std::stop_token token, const std::string& dayFolder,
                            const std::vector<ChecksumLine>& lines) override;
  Status flush(std::stop_token token) override;
  Status readBack(std::stop_token token, CopiedFile& copy, std::span<char> buffer) override;
  bool readableHere() const override { return true; }
  Status close(std::stop_token) override;

 private:
  std::string root_;
  std::string copierName_;
  FileCopier copier_;
  album::LocalJournalStore journal_;
  std::optional<TargetLock> lock_;
};

}  // namespace vandrel::transfer
