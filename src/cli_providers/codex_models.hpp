// The Codex CLI's model catalog (its own model cache files) and the model a Codex run is
// given. Read-only; every call reads the files again.
#pragma once

#include "core/json.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace cli_providers {

// [{id, label}] from the newest models_cache*.json in `dir` that yields an entry, ordered
// by priority then position; [] when there is none.
state::Json scan_codex_models_from_dir(const std::filesystem::path& dir);

// The requested model trimmed when not blank; otherwise nothing when the catalog is empty
// or config.toml's top-level `model` is in it (ASCII case ignored), else the first id.
std::optional<std::string> resolve_codex_effective_model(std::string_view requested,
                                                         const std::filesystem::path& codex_home);

// ~/.codex
std::filesystem::path codex_home_dir();

}  // namespace cli_providers
