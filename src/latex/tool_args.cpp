/*
 * Turns a tool's loose JSON arguments into typed values: a missing or mistyped one comes back as
 * nothing, the caller's fallback or true. Paths pass through pdf_arg first, and project_pdf_arg
 * then checks the result against the disk.
 */
#include "latex/tool_args.hpp"

#include "core/paths.hpp"

namespace latex {

std::optional<std::filesystem::path> pdf_arg(const state::Json& args) { return state::normalize_raw_path(args, "path"); }

std::optional<std::filesystem::path> project_pdf_arg(const state::Json& args) {
  auto p = pdf_arg(args);
  if (!p) return std::nullopt;
  // Whatever exists is accepted here, a folder included; the extension matters only for a missing
  // path.
  if (state::path_exists(*p)) return p;
  if (state::ext_lower(*p) != ".pdf" || !state::is_dir(p->parent_path())) return std::nullopt;
  fs::path source = *p;
  source.replace_extension(".tex");
  if (!state::is_file(source)) return std::nullopt;
  // The key it had while it existed, so snapshots and proposals stay filed under it.
  return state::canonical_path(p->parent_path()) / p->filename();
}

std::string text_arg(const state::Json& args, std::string_view key, std::string fallback) {
  const state::Json* v = state::json_get(args, key);
  return v && v->is_string() ? v->get<std::string>() : fallback;
}

std::int64_t int64_arg(const state::Json& args, std::string_view key, std::int64_t fallback) {
  return state::json_int64(args, key).value_or(fallback);
}

bool unless_false(const state::Json& args, std::string_view key) {
  const state::Json* v = state::json_get(args, key);
  // A missing key, null, 0 and the string "false" all give true.
  return !(v && v->is_boolean() && !v->get<bool>());
}

}  // namespace latex
