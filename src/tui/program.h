#pragma once
// The model–update–view runtime. A model is a value with three operations:
//
//   Cmd Init();                   // the first command (or none)
//   Cmd Update(const Msg& msg);   // changes the model, returns a command
//   std::string View() const;     // the text to show
//
// A Program owns the terminal while it runs a model: it feeds key presses,
// window sizes and the messages of finished commands to Update one at a
// time on a single loop, and draws View at a bounded frame rate, rewriting
// only the lines that changed. Commands run on worker threads; their
// messages come back through one queue, so the model is only ever touched
// on the loop.
//
//   Program program(ScreenMode::AltScreen);
//   Result<MyModel> final = program.Run(MyModel{...});

#include <concepts>
#include <string>
#include <utility>

#include "base/error.h"
#include "tui/cmd.h"
#include "tui/msg.h"
#include "tui/terminal.h"

namespace vandrel::tui {

template <typename M>
concept Model = std::movable<M> && requires(M m, const M cm, const Msg& msg) {
  { m.Init() } -> std::same_as<Cmd>;
  { m.Update(msg) } -> std::same_as<Cmd>;
  { cm.View() } -> std::convertible_to<std::string>;
};

namespace detail {
struct Driver {
  virtual ~Driver() = default;
  virtual Cmd Init() = 0;
  virtual Cmd Update(const Msg& msg) = 0;
  virtual std::string View() const = 0;
};
}  // namespace detail

class Program {
 public:
  // The screen mode is decided here, once. Without `io` the program uses
  // standard input (or the controlling terminal) and standard output.
  explicit Program(ScreenMode mode, TerminalIo io = {}) : mode_(mode), io_(io) {}

  // Runs `model` until an Update returns Quit, then restores the terminal
  // and returns the final model. Fails when there is no terminal, when the
  // terminal fails, or when SIGTERM, SIGHUP or SIGINT end the program (the
  // terminal is restored and the signal then takes its usual course).
  // ctrl+z suspends the program and fg resumes it.
  template <Model M>
  Result<M> Run(M model) {
    Adapter<M> adapter(std::move(model));
    if (Status status = runLoop(adapter); !status) return std::unexpected(status.error());
    return std::move(adapter.model);
  }

 private:
  template <typename M>
  struct Adapter final : detail::Driver {
    explicit Adapter(M m) : model(std::move(m)) {}
    Cmd Init() override { return model.Init(); }
    Cmd Update(const Msg& msg) override { return model.Update(msg); }
    std::string View() const override { return model.View(); }
    M model;
  };

  Status runLoop(detail::Driver& driver);

  ScreenMode mode_;
  TerminalIo io_;
};

}  // namespace vandrel::tui
