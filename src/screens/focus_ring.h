#pragma once
// Which of a few positions (panes, or rows) has the keyboard focus, the
// key sets that move it, and the keys that leave a screen.

#include <set>
#include <string>
#include <string_view>

namespace vandrel::screens {

// A ring of `count` positions with the current one at `index`. A ring whose
// count is below 1 acts as a ring of one position at index 0.
struct FocusRing {
  int count = 0;
  int index = 0;

  // Sets the number of positions (at least 1); an index outside the new
  // range goes back to 0.
  void SetCount(int n);
  // Moves to `i`, lowered to the last position; below 0 counts as 0.
  void Focus(int i);
  // Moves forward, wrapping from the last position to the first.
  int Next();
  // Moves back, wrapping from the first position to the last.
  int Prev();
  bool Is(int i) const;
  int Current() const;

 private:
  void repair();
};

// A ring of `n` positions at index 0.
FocusRing NewFocusRing(int n);

// Keys that move up or down by one.
extern const std::set<std::string, std::less<>> upKeys;    // "up", "k", "ctrl+p"
extern const std::set<std::string, std::less<>> downKeys;  // "down", "j", "ctrl+n"

// How many lines a scroll key moves the focused pane: "up"/"k" −1,
// "down"/"j" +1, "pgup"/"K" −5, "pgdown"/"J" +5; 0 for any other key.
int paneScrollDelta(std::string_view key);

// ctrl+c or ctrl+d: cancels any screen. The terminal is in raw mode, so
// ctrl+c arrives as a key rather than as SIGINT.
bool isCancelKey(std::string_view key);

// A cancel key or "q": leaves a screen where nothing is typed (the pickers
// and the select prompts). The copy's progress screen takes only the cancel
// keys, so that a stray letter cannot stop a copy.
bool isQuitKey(std::string_view key);

}  // namespace vandrel::screens
