/*
 * Two tool bodies that work on the shared state: one stores editor preferences, the other signals
 * a style job to stop and answers without waiting for it to end.
 */
#include "app/inside_tools.hpp"

#include "core/tool_result.hpp"

namespace app {

using state::Json;

Json tool_save_editor_prefs(const state::SharedState& st, const Json& args) {
  Json stored = st->save_editor_prefs(args);
  return state::mcp_ok("Saved editor preferences.", Json{{"editorPrefs", stored}});
}

Json tool_cancel_style_ai_assist(const state::SharedState& st, const Json&) {
  {
    // This block releases the flag before the job is locked, so the two locks are never held
    // together.
    auto flag = st->style_cancel.lock();
    if (flag->has_value() && **flag) (**flag)->store(true);
  }
  auto job = st->style_job.lock();
  if (job->status == "running") job->stage = "Stopping...";
  return state::bare_ok(Json{{"cancelling", true}, {"job", job->to_value()}});
}

}  // namespace app
