// Scenario 11: the writing-style library end to end: import, the prompt block, the project
// copy edited through the editor's save, versions, deletion, the assist job's parsers and
// refusal, and the sync into the agents' instruction files of a fake home folder.
#include "core/paths.hpp"
#include "selftest/checks.hpp"
#include "selftest/run.hpp"
#include "styles/agent_sync.hpp"
#include "styles/assist_replies.hpp"
#include "styles/prompt_block.hpp"

namespace selftest {
namespace {

constexpr std::string_view kSampleSkill =
    "---\nname: lecture-style\n---\n# Lecture Style Guide\n\n- Motivate every definition before stating it.\n";
// "concrete prototype" occurs here and not in kSampleSkill, so finding it in the library proves
// that the edit arrived.
constexpr std::string_view kEditedCopy =
    "# Lecture Style Guide\n\n- Always motivate definitions with a concrete prototype.\n";
constexpr std::string_view kFencedGuide = "```markdown\n# Clean Title\n- Rule 1\n```";
// The fence, the indentation before the JSON and the indented closing fence are all part of the
// test: the parser has to find the object inside them.
constexpr std::string_view kFencedClarify =
    "```json\n        "
    "{\"intro\":\"核心脉络清晰\",\"questions\":[{\"question\":\"是否覆盖所有引理？\",\"why\":\"明确范围\","
    "\"options\":[\"仅主定理\",\"包含引理\"]}]}\n        ```";
// No JSON at all: the two numbered lines must come out as two questions.
constexpr std::string_view kPlainClarify = "请确认：\n1. 定义前铺垫篇幅？\n2. 证明路线图位置？";
// Relative to the home folder given to the sync; the same path is checked for presence after
// switching on and for absence after switching off.
constexpr const char* kSkillFile = ".gemini/config/skills/tavrin-styles/SKILL.md";

// Reads through the tool by id, so the callers see the library's text and not a project file; an
// answer without a content string fails the check.
std::string content_of(Run& run, const std::string& id) {
  Json r = run.tool("read_writing_style", {{"id", id}});
  return require_string(at(r, {"structuredContent", "content"}), "read_writing_style(" + id + ") content");
}

// Import, prompt block, the project copy and its mirror, deletion.
void import_edit_delete(Run& run) {
  fs::path skill = run.root / "sample_skill.md";
  write_fixture(skill, kSampleSkill);
  Json imported = run.tool("import_writing_style_dialog", {{"skillPath", state::path_key(skill)}});
  check_eq(at(imported, {"structuredContent", "imported"}), true, "import_writing_style_dialog imported");
  const std::string id = require_string(at(imported, {"structuredContent", "profile", "id"}), "imported style id");
  // No call activates the style in between, so this also requires that an import makes it active.
  check(contains(styles::build_active_styles_prompt_block(run.data_dir), "Motivate every definition"),
        "the prompt block lacks the imported style");

  Json copied = run.tool("sync_style_to_project_editor", {{"id", id}, {"path", run.pdf_key}});
  // The path is taken from the answer and reused for the save below, because the save has to hit
  // exactly this copy for the mirroring to be tested.
  const std::string synced_rel =
      require_string(at(copied, {"structuredContent", "relPath"}), "sync_style_to_project_editor relPath");
  check(synced_rel.starts_with("styles/") && synced_rel.ends_with(".md"),
        "sync_style_to_project_editor relPath: expected styles/*.md, got " + synced_rel);
  (void)run.tool("write_tex_file", {{"path", run.pdf_key}, {"relPath", synced_rel}, {"content", kEditedCopy}});
  check(contains(content_of(run, id), "concrete prototype"), "the edited project copy was not mirrored into the library");

  check_eq(styles::unwrap_markdown_fence(kFencedGuide), "# Clean Title\n- Rule 1", "unwrap_markdown_fence");
  (void)run.tool("delete_writing_style", {{"id", id}});
  // Compared with the empty text, so no other style may be active at this point; that is why this
  // step runs before versioned_save leaves one active.
  check_eq(styles::build_active_styles_prompt_block(run.data_dir), "", "prompt block after deleting the only style");
}

void clarify_parsers_and_refusal(Run& run) {
  Json fenced = styles::parse_clarify_questions_json(kFencedClarify);
  check_eq(at(fenced, {"intro"}), "核心脉络清晰", "fenced clarify intro");
  const Json& questions = require_array(at(fenced, {"questions"}), "fenced clarify questions");
  check_eq(questions.size(), 1, "fenced clarify questions length");
  const Json& options = at(questions[0], {"options"});
  // The guard keeps a missing or empty list from being indexed; the null used instead differs from
  // the expected text, so the check reports it.
  check_eq(options.is_array() && !options.empty() ? options[0] : Json(), "仅主定理", "fenced clarify options[0]");

  Json plain = styles::parse_clarify_questions_json(kPlainClarify);
  check_eq(require_array(at(plain, {"questions"}), "plain clarify questions").size(), 2,
           "plain clarify questions length");

  // Three spaces rather than an empty string: a draft of blanks alone has to be refused too, and
  // the refusal arrives as isError in the answer.
  Json refused = run.tool("start_style_ai_assist", {{"mode", "polish"}, {"draft", "   "}});
  check_eq(at(refused, {"isError"}), true, "start_style_ai_assist with a blank draft: isError");
}

// Two versions of one style; answers {first id, second id}.
std::pair<std::string, std::string> versioned_save(Run& run) {
  Json first = run.tool("save_writing_style",
                        {{"name", "数学写作准则"}, {"content", "# 数学写作准则\n1. 旧版规则"}, {"active", true}});
  const std::string v1 = require_string(at(first, {"structuredContent", "profile", "id"}), "first version id");
  // The call names v1 twice for different ends: id with saveAsNew gives the style to branch from,
  // deactivateId the one to switch off.
  Json second = run.tool("save_writing_style", {{"id", v1},
                                                {"saveAsNew", true},
                                                {"deactivateId", v1},
                                                {"name", "数学写作准则 (v2)"},
                                                {"content", "# 数学写作准则 (v2)\n1. AI 润色后新版规则"},
                                                {"active", true}});
  const std::string v2 = require_string(at(second, {"structuredContent", "profile", "id"}), "second version id");
  check(v1 != v2, "save as new must give a new id, got " + v2 + " twice");
  // The whole list is compared, so v1 still being active, as in [v1, v2], fails just as a missing
  // v2 does.
  check_eq(at(second, {"structuredContent", "activeIds"}), Json::array({v2}), "activeIds after save as new");
  check(contains(content_of(run, v1), "旧版规则"), "save as new changed the earlier version");
  return {v1, v2};
}

// Needs exactly one active style, the second version left by versioned_save: the count of 1 and
// the text searched for below both come from it.
void sync_into_fake_home(Run& run) {
  fs::path home = run.root / "fake_home";
  // Written before the sync so that there is user text to preserve; the other two instruction
  // files are not created here, so the sync has to make them itself.
  write_fixture(home / ".codex" / "AGENTS.md", "# Existing User Codex Rules\nKeep me intact.\n");
  // The home folder is an argument, which lets the run point the sync at a folder under its own
  // root.
  Json status = styles::sync_active_styles_to_home(run.data_dir, home, true);
  check_eq(at(status, {"activeCount"}), 1, "sync_active_styles_to_home activeCount");
  check(state::is_file(home / kSkillFile), std::string("the sync did not write ") + kSkillFile);
  std::string codex = read_fixture(home / ".codex" / "AGENTS.md");
  check(contains(codex, "Keep me intact."), "existing user Codex rules must be preserved");
  check(contains(codex, "AI 润色后新版规则"), "active style must be synced to Codex AGENTS.md");
  for (const char* rel : {".claude/CLAUDE.md", ".gemini/GEMINI.md"})
    check(contains(read_fixture(home / rel), "AI 润色后新版规则"), std::string("active style missing from ") + rel);

  (void)styles::sync_active_styles_to_home(run.data_dir, home, false);
  check(!fs::exists(home / kSkillFile), std::string("switching the sync off left ") + kSkillFile);
  std::string codex_cleaned = read_fixture(home / ".codex" / "AGENTS.md");
  check(contains(codex_cleaned, "Keep me intact."), "existing user Codex rules must survive switching the sync off");
  // The marker's name is searched for rather than the style's text, so a leftover empty block
  // fails as well.
  check(!contains(codex_cleaned, "TWV-WRITING-STYLES"), "the managed style block is still in Codex AGENTS.md");
}

}  // namespace

// The order matters: the first step ends with no active style, the third leaves v2 active, and the
// sync needs that one. The two versions are deleted last, so later scenarios do not find them in
// the library; a failed check throws past these deletions.
void writing_styles_scenario(Run& run) {
  import_edit_delete(run);
  clarify_parsers_and_refusal(run);
  auto [v1, v2] = versioned_save(run);
  sync_into_fake_home(run);
  (void)run.tool("delete_writing_style", {{"id", v1}});
  (void)run.tool("delete_writing_style", {{"id", v2}});
}

}  // namespace selftest
