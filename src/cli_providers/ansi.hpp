// Terminal escape sequences out of an agent's output text.
#pragma once

#include <string>
#include <string_view>

namespace cli_providers {

// Drops carriage returns, control sequences (ESC "[" up to a final byte 0x40..0x7E, or
// the rest of the text when none comes) and operating-system commands (ESC "]" up to a
// bell or ESC "\", or the end). Any other escape stays. Never longer than its input.
std::string strip_ansi_codes(std::string_view text);

}  // namespace cli_providers
