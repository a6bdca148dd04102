// The Codex CLI's model catalog (its own model cache files) and the model a Codex run is
// given. Read-only; every call reads the files again.
#pragma once

#include "core/json.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli_providers {

// [{id, label}] from the newest models_cache*.json in `dir` that yields an entry, ordered
// by priority then position; [] when there is none.
state::Json scan_codex_models_from_dir(const std::filesystem::path& dir);

// The same entries from one catalog document (an object with a `models` array, or the
// array itself): [] when it has none.
state::Json codex_catalog_from_document(const state::Json& doc);

// The models Codex offers: its cache in `codex_home` when that yields an entry, else the
// catalog the program itself ships (`codex debug models --bundled`), which is there
// before Codex ever wrote a cache (a key or another provider never makes one). The
// program's answer is kept for as long as the program file stays the same.
state::Json codex_model_catalog(const std::filesystem::path& codex_home, const std::string& codex_path);
// The arguments that make the program print its own catalog.
std::vector<std::string> codex_bundled_catalog_args();

// The requested model trimmed when not blank; otherwise nothing when the catalog is empty
// or config.toml's top-level `model` is in it (ASCII case ignored), else the first id.
std::optional<std::string> resolve_codex_effective_model(std::string_view requested,
                                                         const std::filesystem::path& codex_home);

// Codex's own folder: $CODEX_HOME when it is set and not blank (as Codex itself reads
// it), else ~/.codex. Sign-in, model caches, config.toml, sessions and AGENTS.md are
// all read and written there.
std::filesystem::path codex_home_dir();

}  // namespace cli_providers
