#pragma once
// Messages reach a program's Update one at a time on the UI loop: key
// presses, window sizes, and whatever messages the program's own commands
// return. A message holds a value of any copyable type; ask for a type with
// `as`:
//   if (auto* key = msg.as<KeyMsg>()) ...

#include <any>
#include <concepts>
#include <string>
#include <type_traits>

namespace vandrel::tui {

class Msg {
 public:
  Msg() = default;
  template <typename T>
  requires(!std::same_as<std::decay_t<T>, Msg>) Msg(T&& value) : value_(std::forward<T>(value)) {}

  // The value when it has type T, else null.
  template <typename T>
  const T* as() const {
    return std::any_cast<T>(&value_);
  }

  // True for the message of a command that had nothing to say.
  bool empty() const { return !value_.has_value(); }

 private:
  std::any value_;
};

// A key press, named as the program's screens name keys: "up", "down",
// "left", "right", "pgup", "pgdown", "home", "end", "enter", "tab",
// "shift+tab", "esc", "backspace", "delete", "ctrl+a" … "ctrl+z", "alt+x",
// " " for the space bar, and the character itself for any other printable
// key ("k", "K", "/", "é").
struct KeyMsg {
  std::string name;
};

// The terminal's size in cells; sent when the program starts and after
// every resize.
struct WindowSizeMsg {
  int width = 0;
  int height = 0;
};

}  // namespace vandrel::tui
