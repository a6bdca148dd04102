// Pure text builders of a chat prompt: the user's request with the chosen annotations, the
// recap of earlier turns, and the active writing styles. They touch no file and no lock.
#pragma once

#include "core/json.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace ai {

using state::Json;

// "User request about `name`: message\n", then "Attached N PDF annotation(s) on `name`:"
// and one numbered entry per annotation (page, id, source, screenshot, quote, comment),
// joined by line feeds. `screenshot_refs` maps an annotation id to the name its screenshot
// has for the reader of the prompt; the web providers send theirs as images and pass none.
// Values go in unescaped. Empty for no message and no annotation.
std::string format_annotations_prompt(const std::filesystem::path& pdf, const Json& annotations,
                                      std::string_view message,
                                      const std::map<std::string, std::string>& screenshot_refs);

// The newest non-error, non-blank messages as "User: …" / "Assistant: …" entries, oldest
// first, joined by blank lines: at most 12 entries, each cut to 4000 characters, about
// 20000 characters in all. Empty when no message qualifies.
std::string format_prior_history_recap(const Json& messages);

// The prompt block of the active writing styles, "" when none is active; every chat
// prompt goes through here. It reads the library afresh and takes no lock.
std::string active_styles_prompt_block(const std::filesystem::path& data_dir);

}  // namespace ai
