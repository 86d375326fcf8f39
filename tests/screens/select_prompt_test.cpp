/*
 * Drives the select prompt's model without a terminal: a key or window size goes in through
 * Update(), and the outcome is read from the text of View(), from the Quit command that ends the
 * prompt, and from Choice() and Canceled(). The helpers cut the drawn text into rows, so a test
 * checks what a user would see and not the model's inner state. Keys sent to one model build on
 * each other, so the order of presses within a test matters. Left text that is not blank brings
 * the second pane, with its focus, step headings and way back.
 */
#include "screens/select_prompt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tui/color.h"
#include "tui/text.h"

namespace vandrel::screens {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Lines = std::vector<std::string>;

const std::string kLeft =
    "Step 1 - Source Directory\n"
    "/card\n"
    "  Step 2 - Target Directory\n"
    "Stepping stones\n"
    "Step\n"
    "Step 3 - Collision Mode\n"
    "- Selected mode: fail";

// Three titles and one description that is not blank make four option rows. The paging numbers
// further down rest on that count, so a description added here shifts them.
const std::vector<SelectOption> kModes = {
    {"Confirm (Suffix Recommended)", "Keep all files by appending _2, _3, ...", "suffix"},
    {"Confirm (Fail)", "", "fail"},
    {"Third", "  ", "third"},
};

class SelectPrompt : public ::testing::Test {
 protected:
  // The colour profile is shared by whatever renders next, and escape codes inside a row would
  // break the exact and substring comparisons.
  void SetUp() override { tui::SetColorProfile(tui::ColorProfile::Plain); }

  // True when the key ends the prompt. A caller that ignores the result still gets the key's
  // effect on the model.
  static bool press(selectPromptModel& model, const std::string& key) {
    return model.Update(tui::KeyMsg{key}).kind() == tui::Cmd::Kind::Quit;
  }

  static void resize(selectPromptModel& model, int width, int height) {
    model.Update(tui::WindowSizeMsg{width, height});
  }

  // The screen's lines with trailing blanks removed.
  static Lines screen(const selectPromptModel& model) {
    Lines lines = tui::SplitLines(model.View());
    // On an all-blank line find_last_not_of() gives npos, and npos + 1 wraps to 0, so the whole
    // line is erased.
    for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
    return lines;
  }

  // The key help: the lines under the last rule, joined again.
  static std::string footer(const selectPromptModel& model) {
    const Lines lines = screen(model);
    std::string keys;
    // Going up from the bottom, each line is put before those already taken, so wrapped help reads
    // in order again; the rule above it ends the walk and stays out.
    for (auto line = lines.rbegin(); line != lines.rend() && !line->starts_with("─"); ++line) {
      keys = keys.empty() ? *line : *line + " " + keys;
    }
    return keys;
  }

  // The rows that mention `text`.
  static Lines rowsWith(const selectPromptModel& model, std::string_view text) {
    Lines found;
    // Rows keep their order from top to bottom, so front() and back() of the result are the first
    // and last ones in view.
    for (const std::string& line : screen(model)) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }

  // The row of the highlighted step heading, if any.
  static Lines highlightedHeadings(const selectPromptModel& model) {
    Lines found;
    // The option cursor is drawn as "> " too, so a row counts only when it holds "Step " as well.
    for (const std::string& line : rowsWith(model, "> ")) {
      if (line.find("Step ") != std::string::npos) found.push_back(line);
    }
    return found;
  }
};

TEST_F(SelectPrompt, OnePaneIsDrawnAsTheSharedFrame) {
  selectPromptModel model =
      newSelectPromptModel("Step 4 - Execute Import", "Start the copy", "",
                           "Source: /card\nTarget: /albums", {{"confirm ", "", "start"}});
  // The rules are 4 columns narrower than the terminal: 64 - 4 = 60. A terminal of 14 lines less 5
  // and the 2 footer lines would leave a pane of 7, which is raised to 8; with the heading, a
  // blank line, two rules and the footer that fills all 14.
  resize(model, 64, 14);
  std::string line;
  // "─" takes several bytes in UTF-8, so std::string's count-and-char constructor cannot build the
  // rule.
  for (int i = 0; i < 60; ++i) line += "─";

  EXPECT_EQ(screen(model), (Lines{
                               "Start the copy",
                               "",
                               line,
                               " Step 4 - Execute Import",
                               "",
                               " > Confirm [Ctrl+S]",
                               "",
                               "",
                               " Source: /card",
                               " Target: /albums",
                               "",
                               line,
                               "Keys: ↑/↓ select option, Enter confirm, PgUp/PgDn scroll",
                               "summary, q/Ctrl+C cancel.",
                           }));
  EXPECT_TRUE(press(model, "enter"));
  // The choice is the option's value, not the title that was highlighted.
  EXPECT_EQ(model.Choice(), "start");
  EXPECT_FALSE(model.Canceled());
}

TEST_F(SelectPrompt, ArrowsWrapAroundTheOptions) {
  selectPromptModel model = newSelectPromptModel("Step 3 - Collision Mode", "", "", "", kModes);
  EXPECT_THAT(rowsWith(model, "> "), ::testing::ElementsAre(HasSubstr("> Confirm (Suffix")));
  EXPECT_THAT(rowsWith(model, "Keep all files"), ::testing::SizeIs(1));
  EXPECT_THAT(rowsWith(model, "Third"), ::testing::SizeIs(1)) << "a blank description has no row";
  // Each key starts from where the last one left the cursor: up from the first of three options
  // wraps to the third, and down wraps back to the first. "ctrl+p" moves nothing, so the second
  // option is still the one confirmed at the end.
  const struct {
    std::string key;
    std::string shown;
  } steps[] = {{"up", "> Third"},   {"down", "> Confirm (Suffix"}, {"j", "> Confirm (Fail)"},
               {"down", "> Third"}, {"k", "> Confirm (Fail)"},     {"ctrl+p", "> Confirm (Fail)"}};
  for (const auto& step : steps) {
    EXPECT_FALSE(press(model, step.key));
    EXPECT_THAT(rowsWith(model, "> "), ::testing::ElementsAre(HasSubstr(step.shown))) << step.key;
  }
  EXPECT_TRUE(press(model, "ctrl+s"));
  EXPECT_EQ(model.Choice(), "fail");
}

TEST_F(SelectPrompt, WithoutLeftTextTabAndBackDoNothing) {
  selectPromptModel model =
      newSelectPromptModel("Step 3 - Preflight Review", " ", "\n  \n", "summary", kModes);
  EXPECT_FALSE(press(model, "tab"));
  EXPECT_FALSE(press(model, "b"));
  // With a left pane "b" would have set kWizardBack, so the empty choice shows that the key had no
  // effect at all, not just that the prompt stayed open.
  EXPECT_EQ(model.Choice(), "");
  const Lines shown = screen(model);
  EXPECT_EQ(shown.front(), "Step 3 - Preflight Review") << "the title heads a blank subtitle";
  EXPECT_THAT(shown.back(), HasSubstr("Keys: ↑/↓ select option"));
  EXPECT_THAT(model.View(), Not(HasSubstr("Confirmed")));
}

TEST_F(SelectPrompt, CtrlCCtrlDAndQCancel) {
  for (const char* key : {"ctrl+c", "ctrl+d", "q"}) {
    SCOPED_TRACE(key);
    // A new model for each key, so that one key's cancel cannot pass for the next one's.
    selectPromptModel model = newSelectPromptModel("t", "", kLeft, "", kModes);
    EXPECT_TRUE(press(model, key));
    EXPECT_TRUE(model.Canceled());
    EXPECT_EQ(model.Choice(), "");
  }
}

TEST_F(SelectPrompt, NoOptionsLeaveOnlyCancelOrBack) {
  selectPromptModel model = newSelectPromptModel("t", "", "", "", {});
  EXPECT_THAT(rowsWith(model, "No actions available."), ::testing::SizeIs(1));
  // With zero options there is nothing to confirm and no index to wrap around to, so both keys
  // must leave the prompt open.
  EXPECT_FALSE(press(model, "enter"));
  EXPECT_FALSE(press(model, "down"));
  selectPromptModel withLeft = newSelectPromptModel("t", "", kLeft, "", {});
  EXPECT_TRUE(press(withLeft, "b"));
  EXPECT_EQ(withLeft.Choice(), kWizardBack);
}

TEST_F(SelectPrompt, TwoPanesWalkTheStepHeadings) {
  selectPromptModel model = newSelectPromptModel("Step 3 - Collision Mode", "", kLeft, "", kModes);
  resize(model, 120, 30);
  // This heading is the prompt's own wording: the subtitle is empty, and neither the title nor the
  // left text holds it.
  EXPECT_EQ(screen(model).front(), "Review detected filename collisions");
  EXPECT_EQ(footer(model),
            "Keys: Tab focus left/right, ↑/↓ navigate, Enter/Ctrl+S confirm (right), PgUp/PgDn "
            "scroll focused pane, b back, q/Ctrl+C cancel.")
      << "wrapped, never cut";
  EXPECT_THAT(model.View(), Not(HasSubstr("Focus: step headers")));

  EXPECT_FALSE(press(model, "tab"));
  EXPECT_THAT(model.View(), HasSubstr("Focus: step headers"));
  EXPECT_FALSE(press(model, "enter")) << "enter confirms only in the prompt pane";
  // Headings: Step 1, "  Step 2" (indented), Step 3; not "Stepping", not "Step".
  const struct {
    std::string key;
    std::string current;
  } steps[] = {{"", "> Step 1"},  {"up", "> Step 3"},   {"up", ">   Step 2"},
               {"j", "> Step 3"}, {"down", "> Step 1"}, {"k", "> Step 3"}};
  // The first step presses nothing and checks the heading highlighted when the pane gets the
  // focus. From there the three headings wrap both ways, and the indented one keeps its two blanks
  // after the cursor.
  for (const auto& step : steps) {
    if (!step.key.empty()) press(model, step.key);
    EXPECT_THAT(highlightedHeadings(model), ::testing::ElementsAre(HasSubstr(step.current)))
        << step.key;
    EXPECT_THAT(rowsWith(model, "> Confirm"), ::testing::SizeIs(1)) << "the option cursor stays";
  }
  EXPECT_TRUE(press(model, "b"));
  EXPECT_EQ(model.Choice(), kWizardBack);
}

TEST_F(SelectPrompt, LeftTextWithoutHeadingsHighlightsNothing) {
  selectPromptModel model = newSelectPromptModel("t", "", "just\ntext", "", kModes);
  press(model, "tab");
  press(model, "down");
  EXPECT_THAT(model.View(), HasSubstr("Focus: step headers"));
  EXPECT_THAT(model.View(), Not(HasSubstr("> just")));
  EXPECT_THAT(model.View(), Not(HasSubstr("> text")));
  press(model, "tab");
  EXPECT_TRUE(press(model, "enter"));
  // The first option, not the second: "down" went to the left pane while that had the focus and
  // did not move the option cursor.
  EXPECT_EQ(model.Choice(), "suffix");
}

TEST_F(SelectPrompt, PagingStopsWithTheLastSummaryLineAtTheBottom) {
  std::string summary = "line 1";
  for (int i = 2; i <= 30; ++i) summary += "\nline " + std::to_string(i);
  selectPromptModel model = newSelectPromptModel("t", "", "", summary, kModes);
  // Under a footer of two lines, a pane of 17 lines: 14 rows, 4 of them
  // options, 8 summary lines.
  resize(model, 80, 24);
  // Gives an empty string when no row matches, so that a failure shows as a mismatch instead of
  // calling back() on an empty vector.
  auto lastShown = [&] {
    Lines rows = rowsWith(model, "line ");
    return rows.empty() ? std::string() : rows.back();
  };
  EXPECT_EQ(rowsWith(model, "line ").size(), 8u);
  EXPECT_EQ(lastShown(), " line 8");
  for (int i = 0; i < 5; ++i) press(model, "pgdown");
  EXPECT_EQ(lastShown(), " line 30");
  EXPECT_EQ(rowsWith(model, "line ").front(), " line 23");
  press(model, "pgup");
  EXPECT_EQ(lastShown(), " line 25") << "one page back from the end, not from beyond it";
  // From 17 lines scrolled off, the pages go 12, 7, 2 and then stop at 0, so the last press
  // changes nothing.
  for (int i = 0; i < 5; ++i) press(model, "K");
  EXPECT_EQ(rowsWith(model, "line ").front(), " line 1");
}

// A summary line too long for the pane wraps, so that a count and what it
// counts stay readable; paging counts the wrapped rows.
TEST_F(SelectPrompt, LongSummaryLinesWrapInsideThePane) {
  const std::string counts = "Geocode requests: 0 | Collisions: 12 | Warnings: 3";
  std::string summary = counts;
  for (int i = 1; i <= 20; ++i) summary += "\nline " + std::to_string(i);
  summary += "\n- hike_st_moritz_schweiz_to_pontresina_schweiz: 1";
  selectPromptModel model = newSelectPromptModel("t", "", kLeft, summary, kModes);
  resize(model, 80, 24);
  EXPECT_THAT(rowsWith(model, "Geocode requests: 0 | Collisions:"),
              ::testing::ElementsAre(Not(HasSubstr("…"))));
  EXPECT_THAT(rowsWith(model, "12 | Warnings: 3"), ::testing::SizeIs(1));
  // The 22 summary lines fill 24 rows, as the first and the last wrap once each. An end worked out
  // from 22 would leave the last rows out of reach.
  for (int i = 0; i < 10; ++i) press(model, "pgdown");
  EXPECT_THAT(rowsWith(model, "line ").back(), HasSubstr("line 20"));
  // A list item too long for the pane goes on under its text.
  EXPECT_THAT(rowsWith(model, "- hike_st_moritz_schweiz_to_p"), ::testing::SizeIs(1));
  // The name has no blank to wrap at, so it breaks inside a word. The three blanks are the pane's
  // margin of one and the two columns of "- ".
  EXPECT_THAT(rowsWith(model, "schweiz: 1"),
              ::testing::ElementsAre(::testing::EndsWith("   esina_schweiz: 1")));

  // So does an option's title: what a choice does is never cut off.
  selectPromptModel cleanUp =
      newSelectPromptModel("t", "", kLeft, summary,
                           {{"Leave all files on SD card", "", "keep"},
                            {"Remove verified files copied in this run", "", "delete_verified"}});
  resize(cleanUp, 80, 24);
  EXPECT_THAT(rowsWith(cleanUp, "in this run"), ::testing::SizeIs(1));
  for (int i = 0; i < 10; ++i) press(cleanUp, "pgdown");
  // A wrapped title takes rows away from the summary, so the end of paging has to allow for it
  // too.
  EXPECT_THAT(rowsWith(cleanUp, "line ").back(), HasSubstr("line 20"));
}

TEST_F(SelectPrompt, PagingTheLeftPaneCountsItsFocusRows) {
  std::string left = "Step 1 - a";
  for (int i = 2; i <= 20; ++i) left += "\nleft " + std::to_string(i);
  selectPromptModel model = newSelectPromptModel("t", "", left, "", kModes);
  resize(model, 120, 18);  // under a footer of two lines, panes of 11 lines: 8 rows each
  press(model, "tab");
  for (int i = 0; i < 5; ++i) press(model, "J");
  // The blank after "left" keeps out the key help, which says "left/right".
  Lines rows = rowsWith(model, "left ");
  ASSERT_FALSE(rows.empty());
  EXPECT_THAT(rows.back(), HasSubstr("left 20"));
  EXPECT_THAT(rows.front(), HasSubstr("left 13")) << "20 lines and 2 focus rows, 8 shown";
}

TEST_F(SelectPrompt, NarrowTerminalsKeepPanesOfThirtyColumns) {
  selectPromptModel model = newSelectPromptModel("t", "", kLeft, "", kModes);
  // Two panes of 30 and a gap of 2 make 62 columns, so the view grows wider than this terminal of
  // 40 instead of squeezing the panes further.
  resize(model, 40, 10);
  for (const std::string& line : screen(model)) {
    EXPECT_LE(tui::StringWidth(line), 62) << line;
  }
  // Row 2 is the upper rule, below the heading and a blank line. StringWidth() counts columns,
  // where size() would count the bytes of each "─".
  EXPECT_EQ(tui::StringWidth(screen(model)[2]), 62) << "two rules of 30 and the gap";
}

}  // namespace
}  // namespace vandrel::screens
