#pragma once
// Commands are the only way work leaves the UI loop and comes back: a
// command runs on a worker thread and its result reaches Update as one
// message. Update and View therefore never need locks.

#include <chrono>
#include <concepts>
#include <functional>
#include <memory>
#include <stop_token>
#include <type_traits>
#include <vector>

#include "tui/msg.h"

namespace vandrel::tui {

class Cmd {
 public:
  // No command.
  Cmd() = default;

  // A function that runs on a worker thread and returns the message to
  // deliver (anything a Msg can hold; an empty Msg delivers nothing).
  template <typename F>
  requires(!std::same_as<std::decay_t<F>, Cmd> && std::invocable<F&>) Cmd(F fn) : kind_(Kind::Run) {
    run_ = [fn = std::move(fn)](std::stop_token) mutable -> Msg { return Msg(fn()); };
  }

  // Like the above, for work that should end early when the program ends:
  // the token is stopped once the program has finished, and the program
  // waits a little for the work to end before it returns.
  static Cmd Stoppable(std::function<Msg(std::stop_token)> fn);

  explicit operator bool() const { return kind_ != Kind::None; }

  enum class Kind { None, Run, Batch, Quit };
  Kind kind() const { return kind_; }
  const std::vector<Cmd>& batch() const { return batch_; }
  Msg run(std::stop_token token) const { return run_(std::move(token)); }
  bool heedsStop() const { return heedsStop_; }

 private:
  friend Cmd Batch(std::vector<Cmd> cmds);
  friend Cmd Quit();

  Kind kind_ = Kind::None;
  bool heedsStop_ = false;
  std::function<Msg(std::stop_token)> run_;
  std::vector<Cmd> batch_;
};

// Runs several commands at once; empty ones are dropped.
Cmd Batch(std::vector<Cmd> cmds);

// Ends the program after the current Update; the model as it is then is
// the final one and its View the last frame.
Cmd Quit();

// Waits `interval`, then delivers the message `make` returns.
Cmd Tick(std::chrono::milliseconds interval, std::function<Msg()> make);

}  // namespace vandrel::tui
