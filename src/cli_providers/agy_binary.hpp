// Finding the agy command line: the configured path, PATH, then its installer's folders.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cli_providers {

// The path key of the agy executable, or nothing.
std::optional<std::string> find_agy_binary(std::string_view configured);

}  // namespace cli_providers
