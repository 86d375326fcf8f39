#pragma once
// Turning the bytes a terminal sends into named key presses.

#include <string_view>
#include <vector>

#include "tui/msg.h"

namespace vandrel::tui {

// Decodes one read's worth of input. An escape byte at the very end stands
// for the escape key itself; unknown escape sequences are dropped.
std::vector<KeyMsg> DecodeKeys(std::string_view bytes);

}  // namespace vandrel::tui
