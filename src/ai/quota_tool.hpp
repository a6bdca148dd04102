// Tool get_ai_quota: the agents' subscription quotas, gathered at most every 45 seconds.
#pragma once

#include "core/app_state.hpp"
#include "core/json.hpp"

namespace ai {

// How long a gathered answer is reused unless a refresh is asked for.
inline constexpr double kQuotaCacheSeconds = 45.0;

// {structuredContent: {groups, fetchedAt, provider, agyModel}}; `refresh` true gathers anew.
state::Json handle_get_ai_quota(state::AppState& st, const state::Json& args);

}  // namespace ai
