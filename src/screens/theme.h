#pragma once
// The colour theme shared by every screen. Each call builds a fresh style.

#include "tui/spinner.h"
#include "tui/style.h"

namespace vandrel::screens {

tui::Style styleTitle();     // "86", bold
tui::Style styleLabel();     // "86", bold
tui::Style styleMuted();     // "244"
tui::Style styleValue();     // "250"
tui::Style styleDimValue();  // "245"
tui::Style styleAccent();    // "212", bold
tui::Style styleWarning();   // "214"

// The spinner of a screen that waits for work: braille frames, "69".
tui::Spinner workingSpinner();

// Border colours of a focused and of an unfocused pane.
inline constexpr std::string_view kFocusedBorderColor = "212";
inline constexpr std::string_view kUnfocusedBorderColor = "244";

}  // namespace vandrel::screens
