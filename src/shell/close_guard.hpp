// Whether the window may close: the page decides while it can (it asks Save / Discard /
// Cancel about unsaved editor text); when it cannot answer (hung, crashed, not loaded) the
// shell asks itself, with the unsaved texts the page last reported. A page that never
// answers therefore never makes the window unclosable, and its text is not dropped unasked.
// Plain rules here; the GTK side (close_question_gtk.cpp) acts on the steps.
#pragma once

#include "core/json.hpp"

#include <string>
#include <vector>

namespace shell {

// One editor text not yet on disk, as the page last reported it.
struct UnsavedText {
  std::string pdf;        // the open PDF of its project: the write tool's `path`
  std::string rel_path;
  std::string text;
  std::string base_hash;  // the disk text's hash the edit began from; "" when not known
};

// The page's report {files: [{pdf, relPath, text, baseHash}], lang}: entries without a
// text `pdf`, `relPath` and `text` are skipped.
std::vector<UnsavedText> unsaved_texts_from_json(const state::Json& report);
state::Json unsaved_texts_to_json(const std::vector<UnsavedText>& texts);

enum class CloseStep {
  Close,        // close the window now
  AskPage,      // hand the request to the page and wait for its acknowledgement
  Wait,         // a question is under way: nothing to do yet
  Keep,         // the question is over and the window stays (a question of the shell's goes)
  AskNatively,  // the page cannot answer: the shell asks itself about the texts it holds
};

class CloseGuard {
 public:
  // The window manager, Alt+F4 or the title bar's close asked to close the window.
  CloseStep request();
  // The page's acknowledgement of request `ticket`: `taken` when a listener of the page will
  // answer, false when none did (no listener, or the script could not run).
  CloseStep page_acknowledged(unsigned ticket, bool taken);
  // No acknowledgement of `ticket` came in time.
  CloseStep page_silent(unsigned ticket);
  // The page settled its question: close (saved or discarded) or stay (cancelled). An
  // answer with no request under way (a late one, after the shell's own question closed the
  // window) changes nothing.
  CloseStep page_answered(bool close);
  // The page could not put its question (its own code failed): the shell asks instead.
  CloseStep page_cannot_ask() { return page_cannot_answer(); }
  // The shell's own question was settled the same way.
  CloseStep native_answered(bool close);
  // The web process went away: a request it held is settled as one the page could not
  // answer (closed, or asked natively about the texts, which stay).
  CloseStep page_gone();

  void report_unsaved(std::vector<UnsavedText> texts, bool chinese);
  const std::vector<UnsavedText>& unsaved() const { return unsaved_; }
  bool chinese() const { return chinese_; }
  // The request whose acknowledgement is awaited.
  unsigned ticket() const { return ticket_; }

 private:
  CloseStep page_cannot_answer();
  CloseStep settle(bool close);

  // Closing: the window goes; nothing more is asked or answered.
  enum class Phase { Idle, AwaitingAck, PageAsking, NativeAsking, Closing };
  Phase phase_ = Phase::Idle;
  unsigned ticket_ = 0;
  std::vector<UnsavedText> unsaved_;
  bool chinese_ = false;
};

// The shell's own question, in the page's language; the buttons' labels carry mnemonics.
struct NativeCloseTexts {
  std::string title, message, save, discard, cancel;
};
NativeCloseTexts native_close_texts(const std::vector<UnsavedText>& texts, bool chinese);
// Why the shell's save did not close the window: one line per file that was not saved.
std::string native_save_failure_text(const std::vector<std::pair<std::string, std::string>>& failures, bool chinese);

}  // namespace shell
