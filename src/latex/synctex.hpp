// Source line <-> PDF position through the distribution's synctex program.
#pragma once

#include "core/app_state.hpp"
#include "core/json.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace latex {

// {found, relPath, line, snippet[, fallback: "text"]} or {found: false, error}. Never fails.
// The AI prompt builder relies only on found, relPath and line.
state::Json run_synctex_inverse(const std::filesystem::path& pdf, std::int64_t page, double x, double y,
                                std::string_view hint);
// A text search of the project's .tex and .tikz files for the hint; nothing when no line matches.
std::optional<state::Json> fallback_text_lookup_in_project(std::string_view hint, const std::filesystem::path& pdf);

state::Json handle_synctex_forward(state::AppState& st, const state::Json& args);
state::Json handle_synctex_inverse(state::AppState& st, const state::Json& args);

}  // namespace latex
