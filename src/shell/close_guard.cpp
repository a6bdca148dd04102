/*
 * Decides what happens when the window is asked to close while the page may hold unsaved text. The
 * guard only moves between phases and returns the next step; its caller asks the page, waits,
 * shows the native question or closes. A request goes to the page under a new ticket, and if the
 * page refuses, stays silent or disappears, the last reported unsaved texts decide between closing
 * at once and asking natively. The remaining functions convert those reports and word the native
 * messages.
 */
#include "shell/close_guard.hpp"

#include <algorithm>

namespace shell {

using state::Json;

std::vector<UnsavedText> unsaved_texts_from_json(const Json& report) {
  std::vector<UnsavedText> out;
  const Json* files = state::json_get(report, "files");
  if (!files || !files->is_array()) return out;
  for (const Json& f : *files) {
    auto pdf = state::json_string(f, "pdf");
    auto rel = state::json_string(f, "relPath");
    auto text = state::json_string(f, "text");
    // An empty text is kept, since a file emptied by the user is also an unsaved change; an empty
    // pdf or relPath would not name a file.
    if (!pdf || !rel || !text || pdf->empty() || rel->empty()) continue;
    out.push_back({*pdf, *rel, *text, state::json_string_or(f, "baseHash")});
  }
  return out;
}

// Gives the bare array, while unsaved_texts_from_json expects it under "files".
Json unsaved_texts_to_json(const std::vector<UnsavedText>& texts) {
  Json out = Json::array();
  for (const auto& t : texts)
    out.push_back(Json{{"baseHash", t.base_hash}, {"pdf", t.pdf}, {"relPath", t.rel_path}, {"text", t.text}});
  return out;
}

CloseStep CloseGuard::request() {
  switch (phase_) {
    case Phase::NativeAsking:
    case Phase::AwaitingAck:
    case Phase::Closing:
      return CloseStep::Wait;
    case Phase::Idle:
    case Phase::PageAsking:
      // Asked again while the page's question is open: the page is asked again too, and
      // acknowledges without a second question; one that no longer does is hung.
      phase_ = Phase::AwaitingAck;
      // Makes answers to earlier requests stale: after a second request, an acknowledgement or
      // timeout carrying ticket 1 no longer matches 2 and is ignored.
      ++ticket_;
      return CloseStep::AskPage;
  }
  return CloseStep::Wait;
}

CloseStep CloseGuard::settle(bool close) {
  // Closing is final, as no method leaves it; Idle lets a later request start over.
  phase_ = close ? Phase::Closing : Phase::Idle;
  return close ? CloseStep::Close : CloseStep::Keep;
}

CloseStep CloseGuard::page_cannot_answer() {
  if (unsaved_.empty()) return settle(true);
  phase_ = Phase::NativeAsking;
  return CloseStep::AskNatively;
}

CloseStep CloseGuard::page_acknowledged(unsigned ticket, bool taken) {
  if (ticket != ticket_ || phase_ != Phase::AwaitingAck) return CloseStep::Wait;
  if (!taken) return page_cannot_answer();
  phase_ = Phase::PageAsking;
  return CloseStep::Wait;
}

CloseStep CloseGuard::page_silent(unsigned ticket) {
  // A timeout that fires after the acknowledgement finds PageAsking and does nothing, so the user
  // may take any time to answer.
  if (ticket != ticket_ || phase_ != Phase::AwaitingAck) return CloseStep::Wait;
  return page_cannot_answer();
}

CloseStep CloseGuard::page_answered(bool close) {
  // Also accepted during NativeAsking: a page that recovers can settle the matter, and the native
  // answer that follows is then ignored.
  if (phase_ == Phase::Idle || phase_ == Phase::Closing) return CloseStep::Wait;
  return settle(close);
}

CloseStep CloseGuard::native_answered(bool close) {
  if (phase_ != Phase::NativeAsking) return CloseStep::Wait;
  return settle(close);
}

CloseStep CloseGuard::page_gone() {
  if (phase_ == Phase::AwaitingAck || phase_ == Phase::PageAsking) return page_cannot_answer();
  return CloseStep::Wait;
}

void CloseGuard::report_unsaved(std::vector<UnsavedText> texts, bool chinese) {
  // Each report replaces the previous one entirely, so an empty list means nothing is unsaved.
  unsaved_ = std::move(texts);
  chinese_ = chinese;
}

namespace {

std::string file_list(const std::vector<UnsavedText>& texts, const char* separator) {
  std::vector<std::string> seen;
  std::string out;
  for (const auto& t : texts) {
    // Two projects' files of one name are named once.
    if (std::find(seen.begin(), seen.end(), t.rel_path) != seen.end()) continue;
    seen.push_back(t.rel_path);
    if (!out.empty()) out += separator;
    out += t.rel_path;
  }
  return out;
}

}  // namespace

NativeCloseTexts native_close_texts(const std::vector<UnsavedText>& texts, bool chinese) {
  if (chinese) {
    return {"未保存的更改 — Ostrivane",
            "页面没有响应。" + file_list(texts, "、") + " 有未保存的更改（以页面最后报告的内容为准）。关闭窗口前要保存吗？",
            "保存(_S)", "不保存(_D)", "取消(_C)"};
  }
  return {"Unsaved changes \u2014 Ostrivane",
          "The page is not responding. " + file_list(texts, ", ") +
              " has unsaved changes (as the page last reported them). Save them before closing the window?",
          "_Save", "_Discard", "_Cancel"};
}

std::string native_save_failure_text(const std::vector<std::pair<std::string, std::string>>& failures, bool chinese) {
  std::string out;
  for (const auto& [file, why] : failures) {
    if (!out.empty()) out += "\n";
    out += chinese ? "无法保存 " + file + "：" + why : "Could not save " + file + ": " + why;
  }
  return out;
}

}  // namespace shell
