#include "screens/busy_screen.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/cancel.h"
#include "screens/focus_ring.h"
#include "screens/theme.h"
#include "tui/program.h"

namespace vandrel::screens {
namespace {

// The task's latest text, handed from its worker to the screen. Texts said
// faster than the screen takes them replace each other.
class busyStatus {
 public:
  void say(std::string text) {
    std::lock_guard lock(mu_);
    text_ = std::move(text);
    fresh_ = true;
    changed_.notify_all();
  }

  void finish() {
    std::lock_guard lock(mu_);
    finished_ = true;
    changed_.notify_all();
  }

  // Waits for a text not taken yet; nothing once the task has finished or
  // the screen has ended.
  std::optional<std::string> next(std::stop_token token) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, token, [this] { return fresh_ || finished_; });
    if (!fresh_) return std::nullopt;
    fresh_ = false;
    return text_;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any changed_;
  std::string text_;
  bool fresh_ = false;
  bool finished_ = false;
};

struct textMsg {
  std::string text;
};

struct finishedMsg {};

class busyModel {
 public:
  busyModel(std::string text, std::shared_ptr<busyStatus> status)
      : spin_(workingSpinner()), text_(std::move(text)), status_(std::move(status)) {}

  tui::Cmd Init() const { return tui::Batch({spin_.Tick(), waitForText()}); }

  tui::Cmd Update(const tui::Msg& msg) {
    if (const auto* said = msg.as<textMsg>()) {
      text_ = said->text;
      return waitForText();
    }
    if (msg.as<finishedMsg>()) return tui::Quit();
    if (const auto* key = msg.as<tui::KeyMsg>(); key && isQuitKey(key->name)) {
      canceled_ = true;
      return tui::Quit();
    }
    return spin_.Update(msg);
  }

  std::string View() const {
    return "\n  " + spin_.View() + styleValue().Render(text_) + "\n\n  " +
           styleMuted().Render("q: cancel") + "\n";
  }

  bool Canceled() const { return canceled_; }

 private:
  // One at a time, so the texts arrive in order.
  tui::Cmd waitForText() const {
    return tui::Cmd::Stoppable([status = status_](std::stop_token token) -> tui::Msg {
      if (auto text = status->next(std::move(token))) return textMsg{std::move(*text)};
      return finishedMsg{};
    });
  }

  tui::Spinner spin_;
  std::string text_;
  std::shared_ptr<busyStatus> status_;
  bool canceled_ = false;
};

}  // namespace

Status RunBusyScreen(std::string text, BusyTask task) {
  auto status = std::make_shared<busyStatus>();
  std::jthread worker([status, task = std::move(task)](std::stop_token token) {
    task(std::move(token), [&status](std::string said) { status->say(std::move(said)); });
    status->finish();
  });
  auto final = tui::Program(tui::ScreenMode::AltScreen).Run(busyModel(std::move(text), status));
  // The task has finished unless the screen was cancelled or failed.
  worker.request_stop();
  worker.join();
  if (!final) return std::unexpected(final.error());
  if (final->Canceled()) return fail(Error::tagged("cancelled", ErrCanceled()));
  return {};
}

}  // namespace vandrel::screens
