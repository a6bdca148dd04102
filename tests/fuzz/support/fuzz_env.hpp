// The sealed world the dispatcher and command targets run in: one temporary folder holding a
// data folder, a small real project, a home, and a PATH of its own, rebuilt for every input
// so each input replays alone.
#pragma once

#include "core/app_state.hpp"
#include "core/json.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace fuzz_support {

// What every sentinel file outside the run folder holds: random for each process, so that
// no input can carry it unless a tool read it from outside.
const std::string& sentinel_text();
// True when `text` holds the sentinel. Compares byte by byte: a memcmp or strstr would hand
// the token to libFuzzer's comparison tables, and mutations would then spell it themselves.
bool holds_sentinel(std::string_view text);

namespace fs = std::filesystem;
using state::Json;

// Layout under one mkdtemp folder BASE:
//   BASE/outside/  sentinel files no tool may touch (the project links into it)
//   BASE/run/      the working folder: bin/ (the PATH), and per input data/, proj/, home/,
//                  xdg/, docs/, agents/, logs/
class FuzzEnv {
 public:
  // Builds the folders, the project's files (its PDF and SyncTeX file made once with real
  // pdflatex when there is one) and the bin folder, then points the process environment
  // inside: HOME, XDG_*, PATH, proxies at a closed loopback port, no session bus, no keys.
  static FuzzEnv& get();

  const fs::path& base() const { return base_; }
  const fs::path& run() const { return run_; }
  fs::path data() const { return run_ / "data"; }
  fs::path project() const { return run_ / "proj"; }
  fs::path main_pdf() const { return project() / "main.pdf"; }
  fs::path outside() const { return base_ / "outside"; }

  // Removes everything the last input left under run/ (bin/ stays) and lays the project,
  // home and data folders out again; then a fresh state on the data folder.
  state::SharedState fresh_state();

  // Waits for every background job the input started (chat turns, style polish) to end:
  // each holds a strong reference to the state. Aborts when one outlives `seconds`.
  static void wait_for_jobs(state::SharedState& st, int seconds);

  // Aborts when anything under outside/ changed (content, mode or modification time).
  void check_outside_untouched() const;

  // A path a user could have chosen, kept inside the run folder: one that lies outside it
  // (absolute, climbing out, a file:// address of either) becomes run/abs/<its text>.
  std::string confine(std::string_view raw) const;

  // Aborts when a JSON document the stores keep (under data/, and the project's own
  // conversation store) does not parse: they are written whole or not at all.
  void check_documents_parse() const;

  // Replaces @RUN@, @PROJ@, @PDF@, @DATA@, @OUT@ and @BASE@ in a seed line with this run's paths.
  std::string expand(std::string_view text) const;

 private:
  FuzzEnv();
  void write_project() const;
  std::string outside_fingerprint() const;

  fs::path base_, run_;
  std::string pdf_bytes_, synctex_bytes_;
  std::string outside_print_;
};

// Appends to what the fake agent `program` plays in this input (its scenario file); a
// program name that is not a plain word is ignored.
void append_scenario(std::string_view program, std::string_view lines);

}  // namespace fuzz_support
