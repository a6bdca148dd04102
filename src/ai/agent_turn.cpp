#include "ai/agent_turn.hpp"

#include "ai/agent_turn_steps.hpp"
#include "ai/agy_turn.hpp"
#include "ai/cli_turn.hpp"
#include "ai/turn_writes.hpp"

namespace ai {
namespace {

// The temporary folder goes with the turn, also when a run throws.
struct TmpDirRemoval {
  const fs::path& root;
  ~TmpDirRemoval() { remove_agent_tmp_dir(root); }
};

// What the agent did to the project, kept with snapshots or put back in propose mode; fills
// the outcome's agent listing and notices.
void settle_agent_changes(TurnOutcome& outcome, const ChatTurnInputs& in, const TurnPlan& plan,
                          const OthersWrites& others) {
  if (outcome.agent.empty() && others.earlier_texts.empty()) return;
  SettledAgentEdits settled =
      settle_agent_edits(*in.st, in.target, agent_root_of(in.target), outcome.agent, plan.proposes(), others);
  outcome.agent_listed = std::move(settled.listed);
  outcome.agent_deleted = std::move(settled.deleted);
  for (std::string& notice : settled.notices) outcome.notices.push_back(std::move(notice));
}

}  // namespace

state::Result<TurnOutcome> run_agent_turn(const ChatTurnInputs& in, const TurnPlan& plan,
                                          const ProgressCallback& progress) {
  using R = state::Result<TurnOutcome>;
  const bool agy = in.engine.kind == ProviderCred::Kind::Agy;
  if (progress) progress(agy ? "Running Antigravity CLI (agy)..." : "Running " + plan.display_label + "...", "");

  const fs::path root = agent_root_of(in.target);
  // Two agents in one folder would take each other's edits for their own.
  auto claim = AgentFolderClaim::claim(root);
  if (!claim) return R::fail(kAgentFolderBusyText);
  auto prep = prepare_agent_turn(in, root);
  if (!prep) return R::fail(prep.error());
  TmpDirRemoval removal{root};

  R run = agy ? run_via_agy(in, *prep, progress) : run_via_external_cli(in, *prep, progress);
  TurnOutcome failed;
  TurnOutcome& outcome = run ? *run : failed;
  // Settled while the claim still holds, whether the run succeeded, failed or was stopped:
  // no other agent turn and no reply's edit comes between the comparison and the snapshots
  // or the put-back.
  OthersWrites others = collect_agent_changes(*prep, *claim, outcome);
  settle_agent_changes(outcome, in, plan, others);
  if (run) return run;
  // What could not be kept or put back is told with the failure.
  std::string failure = run.error();
  for (const std::string& notice : failed.notices) failure += "\n\n\u26a0 " + notice;
  return R::fail(failure);
}

}  // namespace ai
