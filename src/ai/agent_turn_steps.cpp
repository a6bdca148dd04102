/*
 * Brackets an agent run: before it the project's state is recorded and the prompt material
 * gathered, after it the disk is compared with that record. The AgentTurnPrep made first is the
 * shared state, and collect_agent_changes edits its record in place, so one prep serves one
 * comparison. What others wrote under the claim is folded into the record first, which keeps it
 * from being counted as the agent's work.
 */
#include "ai/agent_turn_steps.hpp"

#include "ai/prompt_blocks.hpp"
#include "ai/source_context.hpp"
#include "core/paths.hpp"

namespace ai {
namespace {

constexpr int64_t kAgentContextRadius = 45;

}  // namespace

std::optional<std::string> agent_extra_folder(const std::optional<std::string>& workspace, const fs::path& root) {
  if (!workspace || workspace->empty() || !state::is_dir(*workspace)) return std::nullopt;
  fs::path canonical = state::canonical_path(*workspace);
  if (canonical == root) return std::nullopt;
  return state::path_key(canonical);
}

state::Result<AgentTurnPrep> prepare_agent_turn(const ChatTurnInputs& in, const fs::path& root) {
  using R = state::Result<AgentTurnPrep>;
  AgentTurnPrep prep;
  prep.root = root;
  prep.before = record_project(root);
  auto tmp = prepare_agent_tmp_dir(root);
  if (!tmp) return R::fail(tmp.error());
  prep.tmp_dir = *tmp;
  prep.screenshots = copy_annotation_screenshots(in.annotations, prep.tmp_dir);
  prep.annotation_block = format_annotations_prompt(in.target, in.annotations, in.message, prep.screenshots.refs);
  bool annotated = in.annotations.is_array() && !in.annotations.empty();
  if (annotated && !state::is_dir(in.target))
    prep.excerpts = collect_smart_sources_text(in.target, in.annotations, kAgentContextRadius, 0);
  prep.styles = active_styles_prompt_block(in.st->data_dir);
  prep.mode = agent_mode_for(in.review_mode, in.settings);
  prep.extra_folder = agent_extra_folder(in.workspace_folder, root);
  return R::ok(std::move(prep));
}

OthersWrites collect_agent_changes(AgentTurnPrep& prep, const AgentFolderClaim& claim, TurnOutcome& outcome) {
  remove_agent_tmp_dir(prep.root);
  // The result points at the claim, so it must not outlive it.
  OthersWrites others{&claim, claim.last_seq(), {}};
  for (const auto& [rel, write] : claim.others_writes()) {
    auto was = prep.before.entries.find(rel);
    // Recorded as "a", found as "b" by another writer and turned into "c": the file had changed
    // before that write, so "a" is kept in earlier_texts while the record moves on to "c".
    if (was != prep.before.entries.end() && was->second.kind == RecordedEntry::Kind::Text &&
        write.before != was->second.bytes)
      others.earlier_texts.emplace(rel, was->second.bytes);
    amend_record(prep.before, rel, write.bytes);
  }
  outcome.agent = compare_with_disk(prep.before, prep.root);
  return others;
}

}  // namespace ai
