/*
 * Stores one share mode for each PDF in a JSON document, under the PDF's path key, and answers the
 * calls that read and set it. Setting tidies the sent text before checking it against the known
 * modes; reading checks the stored value again, so a damaged entry cannot reach a caller.
 */
#include "latex/share_modes.hpp"

#include "core/documents.hpp"
#include "core/text.hpp"
#include "core/tool_result.hpp"
#include "latex/tool_args.hpp"

#include <algorithm>
#include <array>
#include <mutex>

namespace latex {

using state::Json;

namespace {

constexpr std::array<std::string_view, 4> kModes = {"readonly", "comment", "propose", "edit"};

bool is_mode(std::string_view m) { return std::find(kModes.begin(), kModes.end(), m) != kModes.end(); }

fs::path store_file(const state::AppState& st) { return st.data_dir / "share_permissions.json"; }

}  // namespace

std::string get_share_mode(state::AppState& st, const fs::path& pdf) {
  std::string key = state::path_key(pdf);
  Json doc;
  {
    std::lock_guard lock(st.store_lock);
    doc = state::load_json_dict(store_file(st));
  }
  const Json* v = state::json_get(doc, key);
  // The match is exact: a stored "Edit" or a number falls through to readonly.
  if (v && v->is_string() && is_mode(v->get<std::string>())) return v->get<std::string>();
  return "readonly";
}

Json handle_get_share_permissions(state::AppState& st, const Json& args) {
  auto pdf = pdf_arg(args);
  if (!pdf) return state::mcp_err(kInvalidPdfPath);
  std::string mode = get_share_mode(st, *pdf);
  return state::mcp_ok("Share mode: " + mode, Json{{"mode", mode}});
}

Json handle_set_share_permissions(state::AppState& st, const Json& args) {
  auto pdf = pdf_arg(args);
  if (!pdf) return state::mcp_err(kInvalidPdfPath);
  std::string sent = text_arg(args, "mode", "readonly");
  // " Edit " is accepted as edit, while an error message quotes the text as it was sent.
  std::string mode = state::ascii_lower(state::trim_unicode(sent));
  if (!is_mode(mode)) return state::mcp_err("Invalid share mode: " + sent);
  state::ErrorText failed;
  {
    // Loading, changing and saving share one hold of the lock, so a mode set for another PDF at
    // the same time is not lost.
    std::lock_guard lock(st.store_lock);
    Json doc = state::load_json_dict(store_file(st));
    doc[state::path_key(*pdf)] = mode;
    failed = state::save_json_atomic(store_file(st), doc);
  }
  if (failed) return state::mcp_err(*failed);
  return state::mcp_ok("Share mode set to " + mode + ".", Json{{"mode", mode}});
}

}  // namespace latex
