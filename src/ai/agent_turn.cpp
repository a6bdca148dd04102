#include "ai/agent_turn.hpp"

#include "ai/agent_turn_steps.hpp"
#include "ai/agy_turn.hpp"
#include "ai/cli_turn.hpp"
#include "ai/turn_finish.hpp"

namespace ai {
namespace {

// The temporary folder goes with the turn, also when a run throws.
struct TmpDirRemoval {
  const fs::path& root;
  ~TmpDirRemoval() { remove_agent_tmp_dir(root); }
};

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
  collect_agent_changes(*prep, outcome);
  // What the agent changed before it failed or was stopped is settled all the same.
  if (!run) settle_agent_changes(outcome, in, plan);
  return run;
}

}  // namespace ai
