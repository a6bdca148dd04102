/*
 * Answers two status queries with fixed replies that report nothing running; neither handler takes
 * arguments or reads state, so repeated calls give the same result.
 */
#include "collab/share_status.hpp"

#include "core/tool_result.hpp"

namespace collab {

using state::Json;

Json handle_live_share_status() {
  return state::mcp_ok("Live share running: false",
                       Json{{"running", false},
                            {"localUrl", ""},
                            {"shareUrl", ""},
                            {"shareMode", "readonly"},
                            {"note", "Local LAN Live Share server is provided by the Python/MCP plugin host."}});
}

// Carries publicUrl where the live share reply has shareUrl, and no shareMode.
Json handle_collab_relay_status() {
  return state::mcp_ok(
      "Collab relay running: false",
      Json{{"running", false},
           {"localUrl", ""},
           {"publicUrl", ""},
           {"note", "Use an E2EE room server URL in Collab Settings or the Python plugin host for local relay."}});
}

}  // namespace collab
