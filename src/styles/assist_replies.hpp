// Reading the AI's replies to the style assistant: clarifying questions (asked for as JSON,
// read as plain text when they are not) and a polished guide without its outer fence.
#pragma once

#include "core/json.hpp"

#include <string>
#include <string_view>

namespace styles {

// {intro, questions: [{question, why, options (at most 4)}]}; never fails. JSON (from the
// first "{" to the last "}") gives at most six questions; otherwise the list items of the
// text are the questions and the lines before them the intro, and a text without list
// items is one question.
state::Json parse_clarify_questions_json(std::string_view reply);

// The text inside one surrounding ```, ```md or ```markdown fence, trimmed; any other text
// (another language, two fenced blocks) trimmed and otherwise unchanged.
std::string unwrap_markdown_fence(std::string_view text);

}  // namespace styles
