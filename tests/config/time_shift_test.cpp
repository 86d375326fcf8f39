/*
 * Checks how the text of a clock shift is parsed, printed back and chosen for a camera model. A
 * shift holds an optional model, a signed duration and the text it was written as.
 */
#include "config/time_shift.h"

#include <gtest/gtest.h>

#include <vector>

namespace vandrel::config {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

TEST(TimeShift, ReadsTheShiftsAPhotographerWrites) {
  // The sign is required and covers every part: "-2.03:00" is minus two days and three hours, so
  // -51 hours. Hours stop at 23 and minutes at 59, a model before the equals sign must not be
  // empty, and nothing may follow the time.
  const struct {
    const char* text;
    std::optional<TimeShift> want;
  } cases[] = {
      {"+01:00", TimeShift{"", hours(1), "+01:00"}},
      {"-00:30", TimeShift{"", -minutes(30), "-00:30"}},
      {"+1:05:07", TimeShift{"", hours(1) + minutes(5) + seconds(7), "+1:05:07"}},
      {"-2.03:00", TimeShift{"", -(std::chrono::days(2) + hours(3)), "-2.03:00"}},
      {"Canon EOS R5=+00:42", TimeShift{"Canon EOS R5", minutes(42), "+00:42"}},
      {"01:00", std::nullopt},
      {"+1", std::nullopt},
      {"+24:00", std::nullopt},
      {"+01:60", std::nullopt},
      {"+01:00:", std::nullopt},
      {"+01:00 ", std::nullopt},
      {"=+01:00", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseTimeShift(c.text), c.want) << c.text;
    // What the plan shows of a shift reads back as the same shift.
    if (c.want) {
      // Only the duration is compared, since formatShift gets no model.
      EXPECT_EQ(parseTimeShift(formatShift(c.want->by))->by, c.want->by) << c.text;
    }
  }
}

TEST(TimeShift, AModelsOwnShiftComesBeforeTheOneForAll) {
  // The general shift is listed first, so the model's own one wins by matching, not by position.
  const std::vector<TimeShift> shifts = {*parseTimeShift("+01:00"),
                                         *parseTimeShift("NIKON Z 6=-00:10")};
  // The space at the end of the model name is ignored when matching.
  EXPECT_EQ(shiftFor(shifts, "NIKON Z 6 ")->by, -minutes(10));
  EXPECT_EQ(shiftFor(shifts, "Canon EOS R5")->by, hours(1));
  EXPECT_EQ(shiftFor(shifts, "")->by, hours(1));
  // Without a general shift, an unmatched model gets none.
  EXPECT_FALSE(shiftFor(std::vector{shifts[1]}, "Canon EOS R5"));
  EXPECT_EQ(describeTimeShift(shifts[0]), "+01:00 (all files)");
  EXPECT_EQ(describeTimeShift(shifts[1]), "-00:10 (NIKON Z 6)");
}

}  // namespace
}  // namespace vandrel::config
