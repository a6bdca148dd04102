// The two prompts of each style-assist mode: the system text and the user prompt built from
// the author's title, draft, answers and extra instruction.
#pragma once

#include "core/json.hpp"

#include <string>
#include <string_view>

namespace styles {

enum class AssistMode { Clarify, Polish };

struct AssistRequestText {
  AssistMode mode = AssistMode::Polish;
  std::string title;  // trimmed; may be empty
  std::string draft;  // trimmed; never empty
  std::string hint;   // trimmed; may be empty
  std::string qa;     // from qa_pairs_text; may be empty
};

// "1. 问题：…\n   作者回答：…\n" for each pair whose question and answer are both given,
// numbered by its place in the array.
std::string qa_pairs_text(const state::Json& qa_pairs);

std::string assist_system_prompt(AssistMode mode);
// The title is the request's, else the draft's own heading, else "数学与学术写作准则".
std::string assist_user_prompt(const AssistRequestText& request);

}  // namespace styles
