#pragma once
// The block that ends `apply` and the wizard: what stays on the card and
// whether formatting it loses anything (transfer/card_remains.h).
//
//   print(cardRemainsReport(options.Source, transfer::readThisRun(summary), freed.kept));

#include <span>
#include <string>

#include "base/error.h"
#include "transfer/card_remains.h"
#include "transfer/copier.h"
#include "transfer/postcopy.h"

namespace vandrel::cli {

// "Left on the card:", a line for each kind of file that stays with its
// count and first names (relative to `sourceRoot`), and the verdict: "Safe
// to format: yes — every file on the card has a verified copy" or "Safe to
// format: no — N files stay on the card (see above)". Each line ends in a
// newline.
std::string describeCardRemains(const Result<transfer::CardRemains>& left,
                                const std::string& sourceRoot);

// describeCardRemains of the card at `sourceRoot` as it is now, against the
// copies that read back as their sources in this run and the files a
// clean-up kept.
std::string cardRemainsReport(const std::string& sourceRoot,
                              std::span<const transfer::CopiedFile> copies,
                              std::span<const transfer::KeptSource> kept = {});

}  // namespace vandrel::cli
