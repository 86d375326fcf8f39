#pragma once
// The screen of work that takes a while without asking anything: a spinner
// and one line of text that the work updates, in the alternate screen.
// ctrl+c, ctrl+d or "q" cancel.
//
//   Status shown = RunBusyScreen("Reading the card…", [&](std::stop_token token,
//                                                         const BusyText& say) {
//     ... work, now and then say("Naming places: 3/10") ...
//   });
//   if (!shown) ... cancelled (ErrCanceled), or the terminal failed ...

#include <functional>
#include <stop_token>
#include <string>

#include "base/error.h"

namespace vandrel::screens {

// Replaces the screen's text; callable from any thread.
using BusyText = std::function<void(std::string text)>;
using BusyTask = std::function<void(std::stop_token token, const BusyText& say)>;

// Runs `task` on a worker thread while the screen shows `text`, then what the
// task says; ends when the task returns. On a cancel key the screen ends at
// once, the task's token is stopped, and the call waits for the task to
// return before it fails with ErrCanceled.
Status RunBusyScreen(std::string text, BusyTask task);

}  // namespace vandrel::screens
