/*
 * Sorts key names into moves, scroll steps and ways to leave, and keeps the focused position of a
 * small ring. The key functions hold no state; Focus(), Next() and Prev() call repair() first,
 * since a default-constructed ring has a count of 0.
 */
#include "screens/focus_ring.h"

#include <algorithm>

namespace vandrel::screens {

const std::set<std::string, std::less<>> upKeys = {"up", "k", "ctrl+p"};
const std::set<std::string, std::less<>> downKeys = {"down", "j", "ctrl+n"};

int paneScrollDelta(std::string_view key) {
  constexpr int kPageLines = 5;
  if (key == "up" || key == "k") return -1;
  if (key == "down" || key == "j") return 1;
  if (key == "pgup" || key == "K") return -kPageLines;
  if (key == "pgdown" || key == "J") return kPageLines;
  return 0;
}

bool isCancelKey(std::string_view key) {
  return key == "ctrl+c" || key == "ctrl+d";
}

bool isQuitKey(std::string_view key) {
  return key == "q" || isCancelKey(key);
}

FocusRing NewFocusRing(int n) {
  FocusRing ring;
  ring.SetCount(n);
  return ring;
}

void FocusRing::SetCount(int n) {
  count = std::max(1, n);
  if (index < 0 || index >= count) index = 0;
}

void FocusRing::repair() {
  if (count < 1) SetCount(1);
}

void FocusRing::Focus(int i) {
  repair();
  index = std::clamp(i, 0, count - 1);
}

int FocusRing::Next() {
  repair();
  // With 3 positions, index 2 moves to (2 + 1) % 3 = 0; repair() has made sure that count is not 0
  // here.
  index = (index + 1) % count;
  return index;
}

int FocusRing::Prev() {
  repair();
  index = index - 1 < 0 ? count - 1 : index - 1;
  return index;
}

bool FocusRing::Is(int i) const {
  return Current() == i;
}

int FocusRing::Current() const {
  return count < 1 ? 0 : index;
}

}  // namespace vandrel::screens
