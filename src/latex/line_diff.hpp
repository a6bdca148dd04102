// A unified line diff of a proposal against the text it was made for, for the review dialog.
#pragma once

#include <string>
#include <string_view>

namespace latex {

struct LineDiff {
  std::string text;  // "@@ -a,b +c,d @@" hunks of " ", "-" and "+" lines; "" when nothing changed
  size_t added = 0;
  size_t removed = 0;
};

LineDiff line_diff(std::string_view before, std::string_view after);

}  // namespace latex
