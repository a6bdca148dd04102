// The active writing styles as one block of the in-app AI's instructions.
#pragma once

#include <filesystem>
#include <string>

namespace styles {

// Header line, one framed section per active style, footer line; "" when no active style
// has text. Reads the library afresh, takes no lock and writes nothing, so the chat jobs
// call it from their own threads.
std::string build_active_styles_prompt_block(const std::filesystem::path& data_dir);

}  // namespace styles
