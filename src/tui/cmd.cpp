/*
 * Builds commands as plain values, whose kind tells the program whether to call run_, go through
 * batch_ or end.
 */
#include "tui/cmd.h"

#include <condition_variable>
#include <mutex>

namespace vandrel::tui {

Cmd Cmd::Stoppable(std::function<Msg(std::stop_token)> fn) {
  Cmd cmd;
  cmd.kind_ = Kind::Run;
  cmd.heedsStop_ = true;
  cmd.run_ = std::move(fn);
  return cmd;
}

Cmd Batch(std::vector<Cmd> cmds) {
  std::erase_if(cmds, [](const Cmd& c) { return !c; });
  if (cmds.empty()) return {};
  // A lone command goes out as itself and so keeps its own kind.
  if (cmds.size() == 1) return std::move(cmds.front());
  Cmd cmd;
  cmd.kind_ = Cmd::Kind::Batch;
  cmd.batch_ = std::move(cmds);
  return cmd;
}

Cmd Quit() {
  Cmd cmd;
  cmd.kind_ = Cmd::Kind::Quit;
  return cmd;
}

Cmd Tick(std::chrono::milliseconds interval, std::function<Msg()> make) {
  return Cmd::Stoppable([interval, make = std::move(make)](std::stop_token token) -> Msg {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    if (wake.wait_for(lock, token, interval, [] { return false; })) return {};
    // The wait returns the predicate's false both at a stop and when the interval is up, so the
    // token tells them apart.
    if (token.stop_requested()) return {};
    return make();
  });
}

}  // namespace vandrel::tui
