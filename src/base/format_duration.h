#pragma once
// Lengths of time for people, as a clock shows them: the copy's time left
// on the progress screen and its duration in apply's last line.

#include <chrono>
#include <string>

namespace vandrel {

// "0:07", "12:05", "1:02:03"; a negative length is shown as 0:00.
std::string formatDuration(std::chrono::seconds length);

}  // namespace vandrel
