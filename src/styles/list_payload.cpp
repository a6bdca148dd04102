/*
 * Builds the list the page shows by joining the repaired index with facts read from the style
 * files and the home folder. load_styles_index supplies the profiles; each gets its path, size and
 * active flag, and the result is sorted by update time. Skill folders and rule files of other
 * agents are collected separately as import candidates, without the skill folder and text block
 * that the sync keeps there. The index is not saved, though loading it may create the styles
 * folder and rename loose style files.
 */
#include "styles/list_payload.hpp"

#include "core/documents.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "styles/agent_sync.hpp"
#include "styles/library.hpp"
#include "styles/managed_block.hpp"

#include <algorithm>
#include <set>
#include <system_error>

namespace styles {
namespace {

using state::Json;
namespace fs = std::filesystem;

double updated_at(const Json& profile) {
  const Json* v = state::json_get(profile, "updatedAt");
  return v && v->is_number() ? v->get<double>() : 0.0;
}

// Our own skill folder and the two profile skills the agy installer keeps are no styles.
bool is_skipped_skill(const std::string& name) {
  return name == kSyncedSkillName || name == "personal-profile" || name == "academic-profile";
}

void add_skill_folders(const fs::path& home, Json& out) {
  std::error_code ec;
  for (fs::directory_iterator it(home / ".gemini" / "config" / "skills", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    const fs::path skill = it->path() / "SKILL.md";
    if (!it->is_directory(entry_ec) || !state::is_file(skill)) continue;
    std::string name = it->path().filename().string();
    // JSON text must be UTF-8, so a folder whose name is not gets a fixed id instead.
    if (!state::is_valid_utf8(name)) name = "skill";
    if (is_skipped_skill(name)) continue;
    auto text = state::read_text_file(skill);
    std::string content = text ? *text : "";
    out.push_back(Json{{"id", name},
                       {"name", derive_title_from_markdown(content, name)},
                       {"path", state::path_key(skill)},
                       {"charCount", content.size()}});
  }
}

void add_rule_files(const fs::path& home, Json& out) {
  const std::pair<const char*, fs::path> kRules[] = {
      {"CLAUDE.md", home / ".claude" / "CLAUDE.md"},
      {"Codex AGENTS.md", state::codex_home_dir(home) / "AGENTS.md"},
  };
  for (const auto& [label, file] : kRules) {
    if (!state::is_file(file)) continue;
    auto text = state::read_text_file(file);
    // Taking out the managed block leaves the user's own text. A file holding nothing but that
    // block is blank afterwards and is not offered, and charCount covers the user's part alone.
    std::string rest = upsert_managed_style_block(text ? *text : "", std::nullopt);
    if (state::is_blank(rest)) continue;
    // The slug drops dots, so CLAUDE.md gets the id claudemd and Codex AGENTS.md gets
    // codex-agentsmd.
    out.push_back(Json{{"id", slugify_style_id(label)},
                       {"name", label},
                       {"path", state::path_key(file)},
                       {"charCount", rest.size()}});
  }
}

}  // namespace

Json enrich_styles_payload(const fs::path& data_dir) {
  const Json index = load_styles_index(data_dir);

  // The set sorts the ids and removes repeats, so activeIds in the payload does not keep the
  // stored order.
  std::set<std::string> active;
  if (const Json* a = state::json_get(index, "activeIds"); a && a->is_array())
    for (const Json& v : *a)
      if (v.is_string()) active.insert(v.get<std::string>());

  Json profiles = Json::array();
  if (const Json* p = state::json_get(index, "profiles"); p && p->is_array()) {
    for (const Json& stored : *p) {
      std::string id = safe_style_id(state::json_string_or(stored, "id"));
      if (id.empty()) continue;
      const fs::path md = style_md_path(data_dir, id);
      std::error_code ec;
      auto size = fs::file_size(md, ec);
      Json entry = stored;
      entry["id"] = id;
      entry["fileName"] = id + ".md";
      entry["absPath"] = state::path_key(md);
      entry["active"] = active.count(id) > 0;
      // On failure file_size returns the largest value of its type, which must not reach the page,
      // so an unreadable size becomes 0.
      entry["charCount"] = ec ? 0 : size;
      profiles.push_back(std::move(entry));
    }
  }
  // Profiles with equal times keep their index order; one without a numeric time counts as 0.
  std::stable_sort(profiles.begin(), profiles.end(),
                   [](const Json& a, const Json& b) { return updated_at(a) > updated_at(b); });

  const Json* sync = state::json_get(index, "syncExternalAi");
  const bool sync_on = sync && sync->is_boolean() ? sync->get<bool>() : true;
  const Json* status = state::json_get(index, "externalSyncStatus");

  const fs::path home = state::home_dir();
  Json skills = Json::array();
  add_skill_folders(home, skills);
  add_rule_files(home, skills);

  return Json{{"profiles", std::move(profiles)},
              {"activeIds", Json(std::vector<std::string>(active.begin(), active.end()))},
              {"syncExternalAi", sync_on},
              {"externalSyncStatus", status ? *status : Json{{"enabled", sync_on}, {"targets", Json::array()}}},
              {"stylesDir", state::path_key(styles_dir(data_dir))},
              {"localSkills", std::move(skills)}};
}

// The pointer refers into payload and holds only as long as payload lives unchanged.
const state::Json* listed_profile(const state::Json& payload, std::string_view id) {
  const Json* profiles = state::json_get(payload, "profiles");
  if (!profiles || !profiles->is_array()) return nullptr;
  for (const Json& p : *profiles) {
    const Json* pid = state::json_get(p, "id");
    if (pid && pid->is_string() && pid->get<std::string>() == id) return &p;
  }
  return nullptr;
}

}  // namespace styles
