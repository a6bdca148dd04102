// Live share and the local relay: this build runs neither (rooms run in the page against
// the configured server), so their tools give fixed "not running" answers.
#pragma once

#include "core/json.hpp"

namespace collab {

// start_live_share, stop_live_share and get_live_share_status.
state::Json handle_live_share_status();
// start_collab_relay, stop_collab_relay and get_collab_relay_status.
state::Json handle_collab_relay_status();

}  // namespace collab
