#pragma once
// The wizard's decision screen: a title, a short list of choices and a
// summary under them; the user moves with ↑/↓ (or k/j) and confirms with
// enter or ctrl+s. With a left text (the wizard's account of the import so
// far) the screen has two panes: the left one lists that text, and tab
// moves the focus there to walk its "Step " headings; "b" then asks to go
// back. pgup/pgdown (K/J) scroll the focused pane; ctrl+c, ctrl+d or "q"
// cancel. The screen runs in the alternate screen and gives the terminal
// back on every way out, SIGTERM and SIGHUP included (tui::Program).
//
//   auto value = RunWizardSelectPrompt("Step 3 - Collision Mode", subtitle, left, summary,
//                                      {{"Confirm (Suffix Recommended)", "Keep all ...", "suffix"},
//                                       {"Confirm (Fail)", "Abort run ...", "fail"}});
//   if (!value) ... "selection cancelled", or the terminal failed ...
//   if (*value == kWizardBack) ... return to the previous step ...

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tui/cmd.h"
#include "tui/msg.h"

namespace vandrel::screens {

// What the prompt returns when the user asks for the previous step ("b").
inline constexpr std::string_view kWizardBack = "__wizard_back__";

struct SelectOption {
  std::string Title;        // shown; a title "confirm" in any case shows as "Confirm [Ctrl+S]"
  std::string Description;  // shown under the title, unless blank
  std::string Value;        // returned when confirmed
};

class selectPromptModel {
 public:
  tui::Cmd Init() const { return {}; }
  tui::Cmd Update(const tui::Msg& msg);
  std::string View() const;

  // After the program: the confirmed option's Value or kWizardBack (empty if
  // neither), and whether the user cancelled.
  const std::string& Choice() const { return choice_; }
  bool Canceled() const { return cancel_; }

 private:
  friend selectPromptModel newSelectPromptModel(std::string title, std::string subtitle,
                                                std::string left, std::string summary,
                                                std::vector<SelectOption> options);
  selectPromptModel() = default;

  tui::Cmd onKey(const std::string& key);
  void moveCursor(int delta);
  void scrollFocused(int delta);
  void clampLeftCursor();
  bool hasLeft() const;
  std::vector<int> leftHeadingIndices() const;
  std::string wizardIntro() const;
  int screenWidth() const;
  int summaryPaneHeight() const;
  int summaryVisibleLines(int paneHeight) const;
  int promptPaneWidth() const;
  std::vector<std::string> summaryRows(int width) const;
  int optionRowCount() const;
  int leftRowCount() const;
  std::vector<std::string> optionRows(int width) const;
  std::string renderPromptPane(int width, int height, const std::string& title, bool focused) const;
  std::string renderLeftPane(int width, int height) const;
  std::vector<std::string> footer(int width) const;

  std::string title_;
  std::string subtitle_;
  std::string left_;
  std::string summary_;
  std::vector<SelectOption> options_;
  int cursor_ = 0;
  int width_ = 0;
  int height_ = 0;
  std::string choice_;
  bool cancel_ = false;
  int scroll_ = 0;
  bool leftFocus_ = false;
  int leftCursor_ = 0;
  int leftScroll_ = 0;
};

// A prompt with the first option highlighted, the prompt pane focused and
// nothing scrolled. A blank `left` gives the one-pane screen, headed by
// `subtitle` (or `title`); with a left text the header is the subtitle or,
// when that is blank, a text chosen by the step title.
selectPromptModel newSelectPromptModel(std::string title, std::string subtitle, std::string left,
                                       std::string summary, std::vector<SelectOption> options);

// Runs `model` in the alternate screen and returns the chosen value or
// kWizardBack; fails with "selection cancelled" (an ErrCanceled()) when the
// user cancelled, or with the terminal's error (also when SIGTERM or SIGHUP
// ended it).
Result<std::string> runSelectPromptModel(selectPromptModel model);

// newSelectPromptModel and runSelectPromptModel in one.
Result<std::string> RunWizardSelectPrompt(std::string title, std::string subtitle, std::string left,
                                          std::string summary, std::vector<SelectOption> options);

}  // namespace vandrel::screens
