/*
 * Builds the text parts of a chat prompt from JSON records. The annotation builder collects lines
 * and joins them at the end, leaving out a detail line whose value is missing or blank. The recap
 * walks the messages from the newest back until a budget or count is reached, then writes its
 * entries out in reverse, so that the oldest kept one comes first.
 */
#include "ai/prompt_blocks.hpp"

#include "core/text.hpp"
#include "styles/prompt_block.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace ai {
namespace {

// The trimmed text under `key` when it is a non-blank text.
std::optional<std::string> trimmed_text(const Json& record, std::string_view key) {
  auto text = state::json_string(record, key);
  if (!text) return std::nullopt;
  std::string trimmed = state::trim_unicode(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::string display_name(const std::filesystem::path& pdf) {
  std::string name = pdf.filename().string();
  // A name that is not valid UTF-8 cannot go into the prompt, so a fixed one takes its place.
  if (name.empty() || !state::is_valid_utf8(name)) return "document.pdf";
  return name;
}

constexpr size_t kRecapBudget = 20000;
constexpr size_t kRecapEntryChars = 4000;
constexpr size_t kRecapMinRemaining = 200;
constexpr size_t kRecapMaxEntries = 12;

}  // namespace

std::string format_annotations_prompt(const std::filesystem::path& pdf, const Json& annotations,
                                      std::string_view message,
                                      const std::map<std::string, std::string>& screenshot_refs) {
  const std::string name = display_name(pdf);
  // Anything but an array counts as no annotations, which also keeps the indexing below valid.
  const size_t count = annotations.is_array() ? annotations.size() : 0;
  std::vector<std::string> lines;
  // The line feed at the end and the one from the join leave an empty line between the request and
  // the annotations.
  if (!message.empty()) lines.push_back("User request about `" + name + "`: " + std::string(message) + "\n");
  if (count > 0) lines.push_back("Attached " + std::to_string(count) + " PDF annotation(s) on `" + name + "`:");
  for (size_t i = 0; i < count; ++i) {
    const Json& a = annotations[i];
    std::string id = state::json_string_or(a, "id");
    // An annotation without a usable page number is shown as page 1.
    int64_t page = state::json_int64(a, "page").value_or(1);
    lines.push_back(std::to_string(i + 1) + ". [Page " + std::to_string(page) + "] (id=" + id + ")");
    auto source = trimmed_text(a, "sourceFile");
    auto line = state::json_int64(a, "sourceLine");
    // The source is named only when both file and line are known.
    if (source && line) lines.push_back("   Source: `" + *source + ":" + std::to_string(*line) + "`");
    if (!screenshot_refs.empty()) {
      if (auto ref = screenshot_refs.find(id); ref != screenshot_refs.end())
        lines.push_back("   Screenshot file: `" + ref->second + "`");
    }
    if (auto quote = trimmed_text(a, "quote"))
      lines.push_back(
          "   Selected exact text (apply comment ONLY to this exact span, not surrounding text on the same lines): `" +
          *quote + "`");
    if (auto comment = trimmed_text(a, "comment")) lines.push_back("   Comment: " + *comment);
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string format_prior_history_recap(const Json& messages) {
  if (!messages.is_array()) return "";
  std::vector<std::string> entries;
  size_t used = 0;
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    const Json& m = *it;
    // Skipped messages use up neither the budget nor the entry count.
    if (state::json_bool(m, "isError") == true) continue;
    auto text = state::json_string(m, "text");
    if (!text) continue;
    std::string trimmed = state::trim_unicode(*text);
    if (trimmed.empty()) continue;
    std::string label = state::json_string(m, "role") == "assistant" ? "Assistant" : "User";
    // `used` can pass the budget, because the dots and the label are added after the cut; the
    // plain unsigned difference would then wrap to a huge number. Four assistant texts over 4000
    // characters use 4 * (4003 + 9 + 4) = 16064, a fifth long one is cut to 3936 and brings the
    // sum to 20016, so the next round gets 0 and stops.
    size_t remaining = used > kRecapBudget ? 0 : kRecapBudget - used;
    if (remaining < kRecapMinRemaining) break;
    size_t cap = std::min(remaining, kRecapEntryChars);
    std::string snippet = state::utf8_prefix(trimmed, cap);
    if (state::utf8_length(trimmed) > cap) snippet += "...";
    entries.push_back(label + ": " + snippet);
    if (entries.size() == kRecapMaxEntries) break;
    // The 4 stands for the ": " after the label and the blank line between entries.
    used += state::utf8_length(snippet) + label.size() + 4;
  }
  std::string out;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (!out.empty()) out += "\n\n";
    out += *it;
  }
  return out;
}

std::string active_styles_prompt_block(const std::filesystem::path& data_dir) {
  return styles::build_active_styles_prompt_block(data_dir);
}

}  // namespace ai
