// A small program on the terminal UI runtime for the pseudo-terminal
// tests. Usage:
//   tui_driver alt|inline     shows size, keys and ticks; "q" quits
//   tui_driver twice          the same in the alternate screen, run twice
//   tui_driver browser DIR    a directory browser of DIR; "q" quits
//   tui_driver worker         quits at once while a command that does not
//                             heed its stop runs 300 ms; then says whether
//                             it had ended
// After the program ends it prints one "final: ..." line taken from the
// final model, or "error: ..." on standard error (exit status 1).

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tui/dir_browser.h"
#include "tui/program.h"

namespace {

using namespace vandrel::tui;

struct TickMsg {};
struct HelloMsg {
  std::string text;
};

constexpr int kTicks = 3;

struct EchoModel {
  std::vector<std::string> keys;
  WindowSizeMsg size;
  int ticks = 0;
  std::string hello;

  Cmd Init() {
    return Batch({Tick(std::chrono::milliseconds(30), [] { return TickMsg{}; }),
                  [] { return HelloMsg{"hello from a command"}; }});
  }

  Cmd Update(const Msg& msg) {
    if (const auto* key = msg.as<KeyMsg>()) {
      if (key->name == "q") return Quit();
      keys.push_back(key->name);
    } else if (const auto* s = msg.as<WindowSizeMsg>()) {
      size = *s;
    } else if (msg.as<TickMsg>() && ++ticks < kTicks) {
      return Tick(std::chrono::milliseconds(30), [] { return TickMsg{}; });
    } else if (const auto* h = msg.as<HelloMsg>()) {
      hello = h->text;
    }
    return {};
  }

  std::string View() const {
    std::string shown;
    for (const auto& k : keys) shown += "[" + k + "]";
    return "driver ready\nsize: " + std::to_string(size.width) + "x" + std::to_string(size.height) +
           "\nticks: " + std::to_string(ticks) + "\nmessage: " + hello + "\nkeys: " + shown;
  }
};

struct BrowserModel {
  DirBrowser browser;

  Cmd Init() { return browser.ReadDir(); }

  Cmd Update(const Msg& msg) {
    if (const auto* key = msg.as<KeyMsg>(); key && key->name == "q") return Quit();
    return browser.Update(msg);
  }

  std::string View() const { return "dir: " + browser.CurrentDirectory() + "\n" + browser.View(); }
};

std::atomic<bool> workerEnded{false};

// Leaves while its one command is still at work.
struct BusyModel {
  Cmd Init() {
    return Batch({Cmd::Stoppable([](std::stop_token) -> Msg {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    workerEnded = true;
                    return {};
                  }),
                  Quit()});
  }
  Cmd Update(const Msg&) { return {}; }
  std::string View() const { return "busy"; }
};

template <typename M>
int run(ScreenMode mode, M model, auto describe) {
  auto final = Program(mode).Run(std::move(model));
  if (!final) {
    std::fprintf(stderr, "error: %s\n", final.error().text().c_str());
    return 1;
  }
  std::printf("final: %s\n", describe(*final).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "alt";
  if (mode == "browser" && argc > 2) {
    DirBrowser browser(argv[2]);
    browser.SetHeight(5);
    return run(ScreenMode::AltScreen, BrowserModel{browser},
               [](const BrowserModel& m) { return m.browser.CurrentDirectory(); });
  }
  if (mode == "worker") {
    return run(ScreenMode::AltScreen, BusyModel{}, [](const BusyModel&) {
      return std::string("worker ended: ") + (workerEnded ? "yes" : "no");
    });
  }
  auto describe = [](const EchoModel& m) { return std::to_string(m.keys.size()) + " keys"; };
  if (mode == "twice") {
    if (int status = run(ScreenMode::AltScreen, EchoModel{}, describe); status != 0) return status;
    std::fflush(stdout);
  }
  return run(mode == "inline" ? ScreenMode::Inline : ScreenMode::AltScreen, EchoModel{}, describe);
}
