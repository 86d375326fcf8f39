/*
 * Builds the screens' shared text styles and waiting spinner anew on each call; the spinner's
 * frame list alone is kept between calls.
 */
#include "screens/theme.h"

#include <chrono>
#include <string>
#include <vector>

namespace vandrel::screens {

tui::Style styleTitle() {
  return tui::Style().Foreground("86").Bold();
}
tui::Style styleLabel() {
  return tui::Style().Foreground("86").Bold();
}
tui::Style styleMuted() {
  return tui::Style().Foreground("244");
}
tui::Style styleValue() {
  return tui::Style().Foreground("250");
}
tui::Style styleDimValue() {
  return tui::Style().Foreground("245");
}
tui::Style styleAccent() {
  return tui::Style().Foreground("212").Bold();
}
tui::Style styleWarning() {
  return tui::Style().Foreground("214");
}

tui::Spinner workingSpinner() {
  // Built once, on the first call. Eight frames at 100 ms each make a full turn last 0.8 s.
  static const std::vector<std::string> frames = {"⣾ ", "⣽ ", "⣻ ", "⢿ ", "⡿ ", "⣟ ", "⣯ ", "⣷ "};
  return tui::Spinner(frames, std::chrono::milliseconds(100), "69");
}

}  // namespace vandrel::screens
