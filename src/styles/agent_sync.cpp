/*
 * Turns the active styles into one Markdown body and carries it into four targets under the home
 * folder or the agents' own folders: a skill file that is written whole and three rule files in
 * which a managed block is replaced. An optional body steers the work: with a value the targets
 * are written, without one they are cleared. The outcomes are gathered as status records and
 * stored in the styles index, which is loaded before the first target is touched and saved after
 * the last.
 */
#include "styles/agent_sync.hpp"

#include "core/clock.hpp"
#include "core/documents.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "styles/active_sections.hpp"
#include "styles/instruction_files.hpp"
#include "styles/library.hpp"
#include "styles/managed_block.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

namespace styles {
namespace {

using state::Json;

// The folder is a function because it is worked out from the home folder at sync time.
struct RuleFile {
  const char* display_name;
  fs::path (*folder)(const fs::path& home);
  const char* file;
};
const RuleFile kRuleFiles[] = {
    {"Claude Code (CLAUDE.md)", [](const fs::path& home) { return home / ".claude"; }, "CLAUDE.md"},
    // Codex reads its folder from CODEX_HOME when that is set.
    {"OpenAI Codex (AGENTS.md)", [](const fs::path& home) { return state::codex_home_dir(home); }, "AGENTS.md"},
    {"Gemini CLI (GEMINI.md)", [](const fs::path& home) { return home / ".gemini"; }, "GEMINI.md"},
};

std::string synced_body(const std::vector<StyleSection>& sections) {
  std::string out =
      "## Author Writing Style Guidelines (Auto-Synced from Tavrin)\n\n"
      "Follow these active author writing style guidelines whenever drafting, editing, or explaining "
      "mathematics, LaTeX manuscripts, or lecture notes.\n\n";
  for (size_t i = 0; i < sections.size(); ++i) {
    // The separator goes between sections, so two styles give one and a single style none.
    if (i) out += "\n\n---\n\n";
    out += "### " + sections[i].name + " (`" + sections[i].id + ".md`)\n\n" + sections[i].excerpt;
  }
  return out;
}

std::string skill_file_text(const std::string& body) {
  return std::string("---\nname: ") + kSyncedSkillName +
         "\ndescription: Active author writing style guidelines automatically synced from Tavrin. Follow these "
         "rules whenever writing, revising, or explaining mathematics, LaTeX manuscripts, or lecture notes.\n---\n\n" +
         body + "\n";
}

// `error` is the one status that makes `ok` false; `unchanged` and `cleared` count as success.
Json target_status(const char* name, const fs::path& file, const std::string& status) {
  return Json{{"name", name}, {"path", state::path_key(file)}, {"ok", status != "error"}, {"status", status}};
}

std::string sync_skill_file(const fs::path& home, const std::optional<std::string>& body) {
  const fs::path folder = home / ".gemini" / "config" / "skills" / kSyncedSkillName;
  const fs::path file = folder / "SKILL.md";
  // write_instruction_file gives a true value on failure, hence the order of the two outcomes.
  if (body) return write_instruction_file(file, skill_file_text(*body)) ? "error" : "synced";
  std::error_code ec;
  if (state::is_file(file)) fs::remove(file, ec);
  if (state::is_dir(folder)) fs::remove(folder, ec);  // only when it is empty
  return "cleared";
}

// Updates or clears the managed block of one rule file. An unreadable file is kept apart from a
// missing one: the missing one may be created from empty text, the unreadable one must not be
// overwritten.
std::string sync_rule_file(const fs::path& file, const std::optional<std::string>& body) {
  std::optional<std::string> existing;
  bool unreadable = false;
  if (state::is_file(file)) {
    auto text = state::read_text_file(file);
    if (text) existing = std::move(*text);
    else unreadable = true;
  }
  if (body) {
    // A file in another encoding (or one that cannot be read) is the user's, not ours to
    // replace with the block alone.
    if (unreadable) return "error";
    return write_instruction_file(file, upsert_managed_style_block(existing.value_or(""), *body)) ? "error" : "synced";
  }
  // Only a file that holds our block is ours to touch; anything else stays byte for byte.
  if (!existing || !has_managed_block(*existing)) return "unchanged";
  // Passing no body takes the block out; what is left decides between removing the file and
  // writing the remainder back.
  std::string rest = upsert_managed_style_block(*existing, std::nullopt);
  if (state::is_blank(rest)) {
    std::error_code ec;
    // A link stays (it may point into the user's dotfiles): its file is emptied instead.
    if (fs::is_symlink(fs::symlink_status(file, ec))) return write_instruction_file(file, "") ? "error" : "cleared";
    fs::remove(file, ec);
    return "cleared";
  }
  return write_instruction_file(file, rest) ? "error" : "cleared";
}

}  // namespace

Json sync_active_styles_to_home(const fs::path& data_dir, const fs::path& home, bool enabled) {
  Json index = load_styles_index(data_dir);
  std::vector<StyleSection> sections;
  if (enabled) sections = active_style_sections(data_dir, index);
  std::optional<std::string> body;
  // Stays without a value when the sync is off and when no style gave an excerpt, so both cases
  // clear the targets.
  if (!sections.empty()) body = synced_body(sections);

  Json targets = Json::array();
  // Used for the status record; it must match the path that sync_skill_file builds for itself.
  const fs::path skill_file = home / ".gemini" / "config" / "skills" / kSyncedSkillName / "SKILL.md";
  targets.push_back(target_status("Antigravity (agy)", skill_file, sync_skill_file(home, body)));
  for (const RuleFile& rule : kRuleFiles) {
    const fs::path file = rule.folder(home) / rule.file;
    targets.push_back(target_status(rule.display_name, file, sync_rule_file(file, body)));
  }
  Json status = Json{{"enabled", enabled},
                     {"activeCount", sections.size()},
                     {"lastSyncAt", state::now_ts_f64()},
                     {"targets", std::move(targets)}};

  // The switch is saved along with the status, so turning the sync off here also holds back later
  // automatic syncs.
  index["syncExternalAi"] = enabled;
  index["externalSyncStatus"] = status;
  save_styles_index(data_dir, index);
  return status;
}

// A value that is not valid UTF-8 counts as not set.
bool external_sync_skipped_by_env() {
  const char* v = std::getenv("TWV_SKIP_EXTERNAL_SYNC");
  return v && state::is_valid_utf8(v);
}

void maybe_auto_sync_external_ais(const fs::path& data_dir) {
  if (external_sync_skipped_by_env()) return;
  const Json index = load_styles_index(data_dir);
  // A stored boolean false stops the sync; a missing key or a value of another type lets it run,
  // and that run then stores true.
  if (const Json* on = state::json_get(index, "syncExternalAi"); on && on->is_boolean() && !on->get<bool>()) return;
  (void)sync_active_styles_to_home(data_dir, state::home_dir(), true);
}

}  // namespace styles
