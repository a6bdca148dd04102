// How the chat jobs look from outside: the running conversations and one job's JSON form.
#pragma once

#include "core/app_state.hpp"
#include "core/json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ai {

// Under the jobs lock: the thread keys whose job is "running", in the map's own order.
std::vector<std::string> running_thread_ids(state::AppState& st);

// Under the jobs lock: the job of the thread key of `thread_id` (the active thread id when
// that key is empty; an idle record when the map has none), with `runningThreadIds` and
// `jobsByThread` added. The streamed text is carried once: in the job's entry of
// `jobsByThread`, where the page reads it; the chosen job's own `streamText` is "".
state::Json job_status_value(state::AppState& st, std::optional<std::string_view> thread_id);

}  // namespace ai
