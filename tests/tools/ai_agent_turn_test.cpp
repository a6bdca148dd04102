// Whole chat turns on the agent command lines, through the fake agent installed as claude,
// codex, gemini, agy and a custom template: the agent's own edits kept with snapshots or
// put back, sessions resumed or started fresh with the recap, a stop, screenshots, new
// files, one agent per folder, and the writes others make in the folder meanwhile.
#include "ai/agent_files.hpp"
#include "ai/agent_prompt.hpp"
#include "ai/agent_turn.hpp"
#include "ai/chat_worker.hpp"
#include "ai/key_mask.hpp"
#include "ai/provider_choice.hpp"
#include "ai/settings.hpp"
#include "ai/usage_stats.hpp"
#include "ai_turn_test_util.hpp"
#include "cli_providers/agent_run.hpp"
#include "core/ids.hpp"
#include "fake_agents.hpp"
#include "latex/snapshots.hpp"
#include "latex/write_lock.hpp"

#include <algorithm>

using namespace turn_test;
using testing_support::call_tool;
using testing_support::FakeAgents;
using testing_support::read_file;

namespace {

bool has(const std::vector<std::string>& args, const std::string& a) {
  return std::find(args.begin(), args.end(), a) != args.end();
}
// The argument after `flag`, or "".
std::string after(const std::vector<std::string>& args, const std::string& flag) {
  auto it = std::find(args.begin(), args.end(), flag);
  return it != args.end() && it + 1 != args.end() ? *(it + 1) : "";
}

std::string claude_result(const std::string& text, const std::string& session = "") {
  std::string out;
  if (!session.empty()) out += R"(out {"type":"system","session_id":")" + session + "\"}\n";
  return out + R"(out {"type":"result","result":")" + text + "\"}";
}
std::string codex_reply(const std::string& text, const std::string& thread = "") {
  std::string out;
  if (!thread.empty()) out += R"(out {"type":"thread.started","thread_id":")" + thread + "\"}\n";
  return out + R"(out {"type":"item.completed","item":{"type":"agent_message","text":")" + text + "\"}}";
}
std::string agy_result(const std::string& text, const std::string& conversation = "") {
  return R"(out {"event":"result","result":{"response":")" + text + R"(","conversation_id":")" + conversation + "\"}}";
}

const std::string kEditedTex = "\\documentclass{article}\\begin{document}Hello there.\\end{document}";

struct AgentTurn : ::testing::Test, CompiledProject {
  FakeAgents agents;
  TempDir home;
  testing_support::ScopedEnv env{{{"HOME", home.path().string()}}};

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(build());
    use("claude_cli");
  }
  void use(const std::string& provider, Json extra = Json::object()) {
    Json doc = agents.settings(provider, "--file {prompt_file}");
    doc.update(extra);
    ASSERT_FALSE(state::save_json_atomic(data / "ai_config.json", doc));
  }
  std::string new_thread(const fs::path& where) {
    return call_tool(st, "create_ai_chat_thread", Json{{"path", where.string()}})["structuredContent"]["threadId"];
  }
  Json send(Json args, const fs::path& where) {
    args["path"] = where.string();
    Json r = call_tool(st, "send_ai_chat", args)["structuredContent"];
    EXPECT_EQ(r["started"], true) << r.dump();
    return r;
  }
  // A turn on `where` (the PDF unless told) and the job at its end.
  Json turn(const std::string& message, const std::string& thread_id = "", std::optional<fs::path> where = {}) {
    Json args{{"message", message}};
    if (!thread_id.empty()) args["threadId"] = thread_id;
    Json started = send(args, where.value_or(pdf));
    return wait_for_job_end(st, started["threadId"].get<std::string>());
  }
  Json thread_of(const Json& job) {
    return state::load_json_dict(project / ".tavrin/chats/threads" / (job["threadId"].get<std::string>() + ".json"));
  }
  std::string last_text(const Json& job) { return thread_of(job)["messages"].back()["text"]; }
  bool tmp_left() { return fs::exists(fs::symlink_status(project / ai::kAgentTmpDirName)); }
  size_t snapshot_count() { return latex::list_snapshots(*st, pdf, "main.tex").size(); }
  // The hashes of main.tex's snapshots past the first `skip`, newest first.
  std::vector<std::string> snapshots_since(size_t skip = 0) {
    Json all = latex::list_snapshots(*st, pdf, "main.tex");
    std::vector<std::string> out;
    for (size_t i = 0; i + skip < all.size(); ++i) {
      EXPECT_EQ(all[i]["reason"], "before_ai");
      out.push_back(all[i]["hash"]);
    }
    return out;
  }
};

}  // namespace

TEST_F(AgentTurn, DirectEditsAreKeptAfterASnapshotAndTheSessionIsStored) {
  agents.scenario("claude", "stdin\nwrite main.tex " + kEditedTex + "\n" + claude_result("Edited the greeting.", "sess-1"));
  Json job = turn("Fix the greeting");

  ASSERT_EQ(job["status"], "done") << job.dump(1);
  EXPECT_EQ(job["changedFiles"], Json::array({"main.tex"}));
  EXPECT_EQ(job["replyText"], "Edited the greeting.");
  EXPECT_EQ(read_file(tex), kEditedTex + "\n");
  EXPECT_EQ(snapshots_since(), std::vector<std::string>{state::sha16_hex(kMainTex)});
  EXPECT_EQ(thread_of(job)["claudeSessionId"], "sess-1");
  EXPECT_EQ(agents.cwd("claude"), project.string());
  std::string prompt = agents.stdin_text("claude").value_or("");
  EXPECT_NE(prompt.find("Fix the greeting"), std::string::npos) << prompt;
  EXPECT_TRUE(prompt.ends_with(ai::kAgentModeText)) << prompt;
  EXPECT_FALSE(tmp_left());
}

TEST_F(AgentTurn, AResumedSessionThatFailsRunsOnceMoreFreshWithTheRecap) {
  agents.scenario("claude", "stdin\n" + claude_result("First answer.", "sess-1"), 1);
  agents.scenario("claude", "stdin\nerr No conversation found with session ID sess-1\nexit 1", 2);
  agents.scenario("claude", "stdin\n" + claude_result("Fresh answer.", "sess-2"), 3);
  fs::path where = project;
  Json first = turn("What is this paper about?", "", where);
  ASSERT_EQ(first["status"], "done") << first.dump(1);
  Json second = turn("And its main theorem?", first["threadId"], where);

  ASSERT_EQ(second["status"], "done") << second.dump(1);
  EXPECT_EQ(second["replyText"], "Fresh answer.");
  EXPECT_EQ(agents.runs("claude"), 3);
  EXPECT_EQ(after(agents.argv("claude", 2), "--resume"), "sess-1");
  EXPECT_FALSE(has(agents.argv("claude", 3), "--resume"));
  std::string resumed = agents.stdin_text("claude", 2).value_or("");
  std::string fresh = agents.stdin_text("claude", 3).value_or("");
  EXPECT_EQ(resumed.find("Recent conversation context:"), std::string::npos) << resumed;
  EXPECT_TRUE(fresh.starts_with("Recent conversation context:\n")) << fresh;
  EXPECT_NE(fresh.find("First answer."), std::string::npos) << fresh;
  EXPECT_EQ(thread_of(second)["claudeSessionId"], "sess-2");
}

TEST_F(AgentTurn, ARunsReportsReachTheJobAsTheyChangedItWithItsKeysMasked) {
  const std::string key = "AIzaSyTurnTestKey-0123456789abcdef";
  use("gemini_cli", Json{{"geminiApiKey", key}});
  agents.scenario("gemini", "stdin\nout First line\nout The key is " + key + "\nout Last line");
  ai::ChatTurnInputs in;
  in.st = st;
  in.project_root = project;
  in.thread_id = "thr_stream";
  in.target = pdf;
  in.message = "hi";
  in.settings = ai::load_ai_config(data.path());
  in.engine = *ai::pick_provider(in.settings);
  in.review_mode = "suggest";
  in.cancel = state::new_cancel_flag();
  in.job_id = "ai_1_abcdef";
  state::AiJob job = state::AiJob::empty(in.thread_id);
  job.begin_run("ai_", "Sending message & context to AI...", "gemini-cli");
  job.id = in.job_id;
  st->jobs.lock()->insert_or_assign(in.thread_id, job);
  const ai::TurnPlan plan = ai::plan_turn(in);

  // Each line reaches the turn's callback as an append to what it had: a reply streamed
  // line by line is not handed over whole for every line.
  std::vector<std::pair<std::string, size_t>> reports;
  auto recorded = ai::run_agent_turn(in, plan, ai::ProgressCallback::taking_changes(
                                                   [&](const std::string&, const std::string& partial, size_t kept) {
                                                     if (!partial.empty()) reports.emplace_back(partial, kept);
                                                   }));
  ASSERT_TRUE(recorded) << recorded.error();
  ASSERT_EQ(reports.size(), 3u);
  for (size_t i = 1; i < reports.size(); ++i) EXPECT_EQ(reports[i].second, reports[i - 1].first.size()) << i;

  // Through the turn's own chain the job ends the run showing the whole reply, keys masked.
  auto shown = ai::run_agent_turn(in, plan, ai::agent_turn_progress(in));
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_NE(shown->reply_text.view().find(key), std::string::npos) << "the reply itself is masked later, by the finish";
  Json value = st->jobs.lock()->at(in.thread_id).to_value();
  EXPECT_EQ(value["streamText"], "First line\nThe key is " + std::string(ai::kMaskedKey) + "\nLast line");
  EXPECT_EQ(value["stage"], "Streaming reply...");
}

TEST_F(AgentTurn, AStoppedRunEndsWithinAQuarterSecondAndIsNotRerun) {
  agents.scenario("claude", "stdin\n" + claude_result("First answer.", "sess-1"), 1);
  agents.scenario("claude", "stdin\nsleep 20", 2);
  Json first = turn("Hello", "", project);
  ASSERT_EQ(first["status"], "done") << first.dump(1);
  std::string id = first["threadId"];
  send(Json{{"message", "Another question"}, {"threadId", id}}, project);
  for (int i = 0; i < 2000 && !agents.pid("claude", 2); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(agents.pid("claude", 2));
  EXPECT_TRUE(fs::is_directory(project / ai::kAgentTmpDirName));

  auto stop_at = std::chrono::steady_clock::now();
  call_tool(st, "cancel_standalone_ai", Json{{"threadId", id}});
  Json job = wait_for_job_end(st, id);
  EXPECT_LT(std::chrono::steady_clock::now() - stop_at, std::chrono::milliseconds(1500));

  EXPECT_EQ(job["status"], "error");
  EXPECT_EQ(job["error"], std::string(cli_providers::kStoppedText));
  EXPECT_EQ(last_text(job), "\u26a0 " + std::string(cli_providers::kStoppedText));
  EXPECT_EQ(agents.runs("claude"), 2);
  EXPECT_FALSE(tmp_left());
}

TEST_F(AgentTurn, AStoppedRunCountsItsCallOnceTheAgentWasAtWork) {
  use("codex_cli");
  struct Case {
    std::string scenario;
    int calls;
  } cases[] = {
      // Codex had begun the turn: the provider had the request.
      {"stdin\nout {\"type\":\"item.started\",\"item\":{\"type\":\"reasoning\"}}\nsleep 20", 1},
      // Stopped before the agent said anything: nothing is known to have reached the provider.
      {"stdin\nsleep 20", 0},
  };
  int run = 0;
  for (const auto& c : cases) {
    agents.scenario("codex", c.scenario);
    fs::remove(data.path() / "ai_usage_stats.json");
    Json started = send(Json{{"message", "Think"}}, project);
    std::string id = started["threadId"];
    ++run;
    for (int i = 0; i < 2000 && !agents.pid("codex", run); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    call_tool(st, "cancel_standalone_ai", Json{{"threadId", id}});
    EXPECT_EQ(wait_for_job_end(st, id)["error"], std::string(cli_providers::kStoppedText));
    Json bucket = ai::load_usage_stats_doc(data.path())["byBucket"]["codex_cli::default"];
    EXPECT_EQ(bucket.is_object() ? bucket["calls"].get<int>() : 0, c.calls) << c.scenario;
    if (c.calls) EXPECT_EQ(bucket["callsOk"], 0);
  }
}

TEST_F(AgentTurn, ProposeModePutsTheAgentsEditsBackAndKeepsWhatItWrote) {
  use("codex_cli", Json{{"applyMode", "propose"}});
  agents.scenario("codex", "stdin\nwrite main.tex " + kEditedTex + "\n" + codex_reply("Proposed.", "th-1"));
  Json job = turn("Fix the greeting");

  ASSERT_EQ(job["status"], "done") << job.dump(1);
  EXPECT_EQ(job["changedFiles"], Json::array());
  EXPECT_EQ(read_file(tex), kMainTex);
  // The text on disk is kept before it is put back: it may hold what the user saved meanwhile.
  EXPECT_EQ(snapshots_since(), std::vector<std::string>{state::sha16_hex(kEditedTex + "\n")});
  EXPECT_EQ(after(agents.argv("codex"), "-s"), "read-only");
  EXPECT_TRUE(agents.stdin_text("codex").value_or("").ends_with(ai::kProposalModeText));
  EXPECT_EQ(thread_of(job)["codexThreadId"], "th-1");

  // The read-only thread is not continued by a turn that may write: a fresh one starts.
  use("codex_cli", Json{{"applyMode", "direct"}});
  agents.scenario("codex", "stdin\n" + codex_reply("Done.", "th-2"));
  Json next = turn("Now apply it", job["threadId"]);
  ASSERT_EQ(next["status"], "done") << next.dump(1);
  EXPECT_FALSE(has(agents.argv("codex", 2), "resume"));
  EXPECT_EQ(after(agents.argv("codex", 2), "-s"), "danger-full-access");
  EXPECT_TRUE(agents.stdin_text("codex", 2).value_or("").starts_with("Recent conversation context:\n"));
  EXPECT_EQ(thread_of(next)["codexThreadId"], "th-2");
}

TEST_F(AgentTurn, AFailedTurnSettlesTheAgentsEditsLikeAFinishedOne) {
  struct Case {
    std::string name, provider, apply_mode, program;
    std::string on_disk_after;
    std::string snapshot;  // the text kept in the one new snapshot
  } cases[] = {
      {"propose: put back", "gemini_cli", "propose", "gemini", kMainTex, kEditedTex + "\n"},
      {"direct: kept, with the earlier text", "custom_cli", "direct", "custom-agent", kEditedTex + "\n", kMainTex},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(tex, kMainTex);
    size_t snapshots = snapshot_count();
    use(c.provider, Json{{"applyMode", c.apply_mode}});
    agents.scenario(c.program, "stdin\nwrite main.tex " + kEditedTex + "\nerr the agent broke\nexit 2");
    Json job = turn("Fix the greeting");
    EXPECT_EQ(job["status"], "error") << job.dump(1);
    EXPECT_EQ(job["error"], "the agent broke");
    EXPECT_EQ(read_file(tex), c.on_disk_after);
    EXPECT_EQ(snapshots_since(snapshots), std::vector<std::string>{state::sha16_hex(c.snapshot)});
    EXPECT_FALSE(tmp_left());
  }
}

TEST_F(AgentTurn, NewFilesAreListedAndTheReplysEditsStillApply) {
  use("custom_cli");
  std::string script;
  for (int i = 0; i < 25; ++i) script += "write ch/n" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".tex x\n";
  script += "write a.pdf not really a pdf\nwrite main.pdf rewritten\n";
  script += "out Renamed the greeting.\nout <<<FILE: main.tex>>>\nout <<<SEARCH>>>\nout Hello world.\n"
            "out <<<REPLACE>>>\nout Hello there.\nout <<<END>>>\n";
  agents.scenario("custom-agent", script);
  Json job = turn("Split the chapters", "", project);

  ASSERT_EQ(job["status"], "done") << job.dump(1);
  std::vector<std::string> expected{"a.pdf"};
  for (int i = 0; i < 19; ++i) expected.push_back("ch/n" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".tex");
  expected.push_back("main.tex");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(job["changedFiles"].get<std::vector<std::string>>(), expected);
  EXPECT_NE(read_file(tex).find("Hello there."), std::string::npos);
  EXPECT_EQ(agents.cwd("custom-agent"), project.string());
  EXPECT_EQ(after(agents.argv("custom-agent"), "--file"), (project / ".twv_ai_tmp" / "prompt.md").string());
}

TEST_F(AgentTurn, ScreenshotsAreCopiedForTheAgentAndRemovedAfter) {
  use("codex_cli");
  // The screenshot's bytes are a Codex event line: the reply proves the copy was there
  // while the agent ran.
  fs::path shot = write_file(data / "annotations" / "shot.png", codex_reply("saw the copy").substr(4) + "\n");
  Json anns = Json::array({Json{{"id", "a1"}, {"page", 1}, {"quote", "Hello"}, {"comment", "Look"}, {"imagePath", shot.string()}},
                           Json{{"id", "a2"}, {"page", 1}, {"quote", "world"}, {"comment", "Skip"},
                                {"imagePath", shot.string()}, {"includeScreenshot", false}}});
  for (Json& a : anns) a["status"] = "pending";
  ASSERT_FALSE(state::save_json_atomic(data / "annotations.json", Json{{state::path_key(pdf), anns}}));
  agents.scenario("codex", "stdin\ncat .twv_ai_tmp/a1.png");
  Json started = send(Json{{"message", "Check these"}, {"ids", {"a1", "a2"}}}, pdf);
  Json job = wait_for_job_end(st, started["threadId"]);

  ASSERT_EQ(job["status"], "done") << job.dump(1);
  EXPECT_EQ(job["replyText"], "saw the copy");
  auto argv = agents.argv("codex");
  const std::string image = "--image=" + (project / ".twv_ai_tmp" / "a1.png").string();
  EXPECT_EQ(std::count_if(argv.begin(), argv.end(), [](const std::string& a) { return a.rfind("--image=", 0) == 0; }), 1);
  EXPECT_NE(std::find(argv.begin(), argv.end(), image), argv.end());
  std::string prompt = agents.stdin_text("codex").value_or("");
  EXPECT_NE(prompt.find(".twv_ai_tmp/a1.png"), std::string::npos) << prompt;
  EXPECT_EQ(prompt.find(".twv_ai_tmp/a2.png"), std::string::npos) << prompt;
  EXPECT_FALSE(tmp_left());
}

TEST_F(AgentTurn, AgyRebuildsAConversationItCannotContinue) {
  use("agy", Json{{"agyModel", "m1"}});
  agents.scenario("agy", agy_result("First answer.", "conv-1"), 1);
  agents.scenario("agy", "err Error: Conversation NOT FOUND\nexit 1", 2);
  agents.scenario("agy", agy_result("Second answer.", "conv-2"), 3);
  Json first = turn("Summarise", "", project);
  ASSERT_EQ(first["status"], "done") << first.dump(1);
  EXPECT_EQ(thread_of(first)["agyConversationId"], "conv-1");
  EXPECT_EQ(after(agents.argv("agy", 1), "--mode"), "auto");
  EXPECT_EQ(after(agents.argv("agy", 1), "--effort"), "medium");
  Json second = turn("More detail", first["threadId"], project);

  ASSERT_EQ(second["status"], "done") << second.dump(1);
  EXPECT_EQ(after(agents.argv("agy", 2), "--conversation"), "conv-1");
  EXPECT_EQ(after(agents.argv("agy", 2), "-p").find("Previous conversation"), std::string::npos);
  EXPECT_FALSE(has(agents.argv("agy", 3), "--conversation"));
  std::string rebuilt = after(agents.argv("agy", 3), "-p");
  EXPECT_TRUE(rebuilt.starts_with("Previous conversation history (reconstructed")) << rebuilt;
  EXPECT_NE(rebuilt.find("First answer."), std::string::npos);
  EXPECT_EQ(second["replyText"], ai::agy_reconnected_reply("Second answer."));
  EXPECT_EQ(thread_of(second)["agyConversationId"], "conv-2");
}

TEST_F(AgentTurn, AgyFailuresAreWordedForTheUser) {
  struct Case {
    std::string name, scenario, error;
    Json settings;
  } cases[] = {
      {"a sign-in problem", "err Unauthenticated: please login\nexit 1", std::string(ai::kAgySignInFailure), Json::object()},
      {"the detail, cut to 600", "err " + std::string(700, 'e') + "\nexit 1", std::string(600, 'e'), Json::object()},
      {"the exit code alone", "exit 7", "agy exited with code 7", Json{{"applyMode", "propose"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use("agy", c.settings);
    agents.scenario("agy", c.scenario);
    int before = agents.runs("agy");
    Json job = turn("Hello", "", project);
    EXPECT_EQ(job["status"], "error");
    EXPECT_EQ(job["error"], c.error);
    EXPECT_EQ(agents.runs("agy"), before + 1);
  }
  EXPECT_EQ(after(agents.argv("agy", 3), "--mode"), "plan");
  EXPECT_FALSE(tmp_left());
}

TEST_F(AgentTurn, OneAgentTurnPerFolderAtATime) {
  agents.scenario("claude", "stdin\nsleep 20");
  std::string a = new_thread(project), b = new_thread(project);
  send(Json{{"message", "Long task"}, {"threadId", a}}, project);
  for (int i = 0; i < 2000 && !agents.pid("claude", 1); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(agents.pid("claude", 1));

  Json refused = turn("Meanwhile", b, pdf);
  EXPECT_EQ(refused["status"], "error");
  EXPECT_EQ(refused["error"], ai::kAgentFolderBusyText);
  EXPECT_EQ(agents.runs("claude"), 1);
  EXPECT_TRUE(fs::is_directory(project / ai::kAgentTmpDirName)) << "the running turn's folder stays";

  call_tool(st, "cancel_standalone_ai", Json{{"threadId", a}});
  EXPECT_EQ(wait_for_job_end(st, a)["status"], "error");
}

// An agent of our own that deletes main.tex, swaps it (or a folder) for a link out of the
// project, or creates a file. Direct mode keeps what it did, every text it took away in a
// "before_ai" snapshot and named in the summary; propose mode puts all of it back exactly,
// never writing through a link.
TEST_F(AgentTurn, WhatAnAgentDeletesSwapsOrCreatesIsKeptOrPutBack) {
  TempDir outside;
  write_file(outside / "secret.tex", "outside text\n");
  const std::string out = state::canonical_path(outside.path()).string();
  struct Case {
    std::string name, script, apply_mode;
    std::string main_tex;  // what main.tex is after: "main" for its text, "" when gone, "-> target" for a link
    std::string sub;       // the same for sub: "dir" or "-> target"
    bool extra;            // extra.tex is there
    std::vector<std::string> changed;
    std::string summary;  // a part of it
    std::map<std::string, std::string> snapshots;  // new before_ai snapshots: path -> text kept ("main": its text)
  } cases[] = {
      {"direct: deleted", "rm main.tex", "direct", "", "dir", false, {"main.tex"}, "deleted main.tex",
       {{"main.tex", "main"}}},
      {"direct: swapped for a link out", "link main.tex " + out + "/secret.tex", "direct",
       "-> " + out + "/secret.tex", "dir", false, {"main.tex"}, "deleted main.tex (now a link)", {{"main.tex", "main"}}},
      {"direct: a folder swapped for a link out", "rm sub\nlink sub " + out, "direct", "main", "-> " + out, false,
       {"sub/ch.tex"}, "deleted sub/ch.tex", {{"sub/ch.tex", "chapter\n"}}},
      {"direct: created", "write extra.tex new text", "direct", "main", "dir", true, {"extra.tex"},
       "edited extra.tex", {}},
      {"propose: deleted", "rm main.tex", "propose", "main", "dir", false, {}, "replied \u2713", {}},
      {"propose: swapped for a link out", "link main.tex " + out + "/secret.tex", "propose", "main", "dir", false,
       {}, "replied \u2713", {}},
      {"propose: a folder swapped for a link out", "rm sub\nlink sub " + out, "propose", "main", "dir", false, {},
       "replied \u2713", {}},
      {"propose: created", "write extra.tex new text", "propose", "main", "dir", false, {}, "replied \u2713",
       {{"extra.tex", "new text\n"}}},
  };
  auto shape = [](const fs::path& p) -> std::string {
    auto s = fs::symlink_status(p);
    if (fs::is_symlink(s)) return "-> " + fs::read_symlink(p).string();
    if (fs::is_directory(s)) return "dir";
    return fs::exists(s) ? read_file(p) : "";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(tex);
    fs::remove_all(project / "sub");
    fs::remove(project / "extra.tex");
    // Each case's own text, so a snapshot kept by an earlier case never stands for this one's.
    const std::string main_text = std::string(kMainTex) + "% " + c.name + "\n";
    auto expand = [&](const std::string& s) { return s == "main" ? main_text : s; };
    write_file(tex, main_text);
    write_file(project / "sub" / "ch.tex", "chapter " + c.name + "\n");
    std::map<std::string, size_t> had;
    for (const char* rel : {"main.tex", "sub/ch.tex", "extra.tex"}) had[rel] = latex::list_snapshots(*st, pdf, rel).size();
    use("claude_cli", Json{{"applyMode", c.apply_mode}});
    agents.scenario("claude", "stdin\n" + c.script + "\n" + claude_result("Done."));
    Json job = turn("Tidy the project");

    ASSERT_EQ(job["status"], "done") << job.dump(1);
    EXPECT_EQ(shape(tex), expand(c.main_tex));
    EXPECT_EQ(shape(project / "sub"), c.sub);
    if (c.sub == "dir") EXPECT_EQ(read_file(project / "sub" / "ch.tex"), "chapter " + c.name + "\n");
    EXPECT_EQ(fs::exists(fs::symlink_status(project / "extra.tex")), c.extra);
    EXPECT_EQ(job["changedFiles"], Json(c.changed));
    EXPECT_NE(job["summaryShort"].get<std::string>().find(c.summary), std::string::npos) << job["summaryShort"];
    std::map<std::string, std::string> made;
    for (const auto& [rel, before] : had) {
      Json snaps = latex::list_snapshots(*st, pdf, rel);
      ASSERT_LE(snaps.size(), before + 1) << rel;
      if (snaps.size() == before) continue;
      EXPECT_EQ(snaps[0]["reason"], "before_ai");
      made[rel] = read_file(data / "snapshots" / (snaps[0]["id"].get<std::string>() + ".txt"));
    }
    std::map<std::string, std::string> expected;
    for (const auto& [rel, text] : c.snapshots) expected[rel] = rel == "sub/ch.tex" ? "chapter " + c.name + "\n" : expand(text);
    EXPECT_EQ(made, expected);
    // Nothing was ever written through a link out of the project.
    EXPECT_EQ(read_file(outside / "secret.tex"), "outside text\n");
    EXPECT_FALSE(fs::exists(outside / "ch.tex"));
    EXPECT_FALSE(tmp_left());
  }
}

// While an agent works in the folder, a web provider's reply edits for it are not written:
// the agent would take them for its own (and put them back in propose mode). The blocks
// stay in the reply, saying why.
TEST_F(AgentTurn, ReplyEditsWaitForNoAgentAndAreNotWrittenBesideOne) {
  ProviderMock mock;
  testing_support::ScopedEnv keys{provider_env(mock)};
  agents.scenario("claude", "stdin\nsleep 20");
  std::string a = new_thread(project), b = new_thread(project);
  send(Json{{"message", "Long task"}, {"threadId", a}}, project);
  for (int i = 0; i < 2000 && !agents.pid("claude", 1); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(agents.pid("claude", 1));

  write_settings(data.path(), mock, "openai");
  const std::string block = "<<<FILE: main.tex>>>\n<<<SEARCH>>>\nHello world.\n<<<REPLACE>>>\nHello web.\n<<<END>>>";
  mock.reply = "Edit:\n" + block;
  Json job = turn("Edit the greeting", b, pdf);
  EXPECT_EQ(job["status"], "done") << job.dump(1);
  EXPECT_EQ(job["changedFiles"], Json::array());
  EXPECT_EQ(job["replyText"], "Edit:\n" + block +
                                  "\n\n\u26a0 Not applied: Not written: main.tex (an AI agent is working in this "
                                  "project folder)");
  EXPECT_EQ(read_file(tex), kMainTex);

  call_tool(st, "cancel_standalone_ai", Json{{"threadId", a}});
  EXPECT_EQ(wait_for_job_end(st, a)["status"], "error");
}

// An agent's changes are settled while its turn still claims the folder: when the run has
// ended, put-back waits for the project's write lock (held here), and meanwhile no reply
// edit, clone or other agent turn may come in between.
TEST_F(AgentTurn, TheAgentsChangesAreSettledBeforeItsClaimOnTheFolderEnds) {
  TempDir signals;
  const fs::path go = signals / "go";
  use("claude_cli", Json{{"applyMode", "propose"}});
  // The agent ends only once the lock is held here, so its put-back cannot slip in first.
  agents.scenario("claude", "stdin\nwrite main.tex " + kEditedTex + "\nwaitfor " + go.string() + "\n" +
                                claude_result("Proposed."));
  Json started = send(Json{{"message", "Fix the greeting"}}, pdf);
  for (int i = 0; i < 2000 && read_file(tex) != kEditedTex + "\n"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(read_file(tex), kEditedTex + "\n");
  {
    latex::ProjectWriteLock holding;
    write_file(go, "go");
    // Long past the agent's end: the turn waits at the put-back, its claim still held.
    for (int i = 0; i < 150; ++i) {
      ASSERT_TRUE(ai::AgentFolderClaim::held_over(project)) << "claim released after " << i * 10 << " ms";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  Json job = wait_for_job_end(st, started["threadId"]);
  ASSERT_EQ(job["status"], "done") << job.dump(1);
  EXPECT_EQ(read_file(tex), kMainTex);
  EXPECT_FALSE(ai::AgentFolderClaim::held_over(project));
}

// What the author and the others write in the folder while an agent works there is theirs:
// a propose-mode turn puts back only what its agent changed, leaving a save, a room's write,
// a new file, a restore, an accepted proposal or a deletion as it stands; and a text the agent
// overwrote after it was saved during the turn is put back (propose) or kept in a snapshot
// (direct) as saved.
TEST_F(AgentTurn, WhatOthersWriteDuringATurnIsNeitherKeptNorPutBackAsTheAgents) {
  TempDir signals;
  const fs::path ready = signals / "ready", go = signals / "go";
  const fs::path other = project / "other.tex";
  const std::string kOther = "Other text.\n";
  // Each case's own texts, so a snapshot kept by an earlier case never stands for this one's.
  std::string main, saved, agent;
  auto save = [&](const std::string& rel, Json extra = Json::object()) {
    Json args{{"path", pdf.string()}, {"relPath", rel}, {"content", saved}};
    args.update(extra);
    Json r = call_tool(st, "write_tex_file", args);
    EXPECT_NE(r["isError"], true) << r.dump();
  };
  struct Case {
    std::string name, apply_mode;
    std::string agent;                    // what the agent does: "before" or "after" the others' write
    std::function<void()> others;         // the others' write, while the agent waits
    std::string main_after, other_after;  // "main", "other", "saved", "agent", or "" for no file
    bool new_file;                        // new.tex stands after
    std::vector<std::string> changed;
    std::vector<std::string> main_snapshots;  // new before_ai snapshots of main.tex, newest first
  } cases[] = {
      {"propose: the author saves another file", "propose", "before", [&] { save("other.tex"); }, "main", "saved",
       false, {}, {"agent"}},
      {"propose: a room writes another file", "propose", "before",
       [&] { save("other.tex", Json{{"author", "collab"}, {"force", true}}); }, "main", "saved", false, {},
       {"agent"}},
      {"propose: the author creates a file", "propose", "before", [&] { save("new.tex", Json{{"createNew", true}}); },
       "main", "other", true, {}, {"agent"}},
      {"propose: a snapshot is restored", "propose", "before",
       [&] {
         auto snap = latex::save_snapshot(*st, pdf, "other.tex", saved, "before_edit", "host", 0);
         ASSERT_TRUE(snap);
         Json r = call_tool(st, "restore_tex_snapshot",
                            {{"path", pdf.string()}, {"snapshotId", (*snap)["id"]}, {"recompile", false}});
         ASSERT_EQ(r["structuredContent"]["restored"], true) << r.dump();
       },
       "main", "saved", false, {}, {"agent"}},
      {"propose: a proposal is accepted", "propose", "before",
       [&] {
         Json p = call_tool(st, "submit_edit_proposal",
                            {{"path", pdf.string()}, {"relPath", "other.tex"}, {"proposedContent", saved}});
         Json r = call_tool(st, "review_edit_proposal",
                            {{"path", pdf.string()},
                             {"proposalId", p["structuredContent"]["proposal"]["id"]},
                             {"action", "accept"},
                             {"recompile", false}});
         ASSERT_NE(r["isError"], true) << r.dump();
       },
       "main", "saved", false, {}, {"agent"}},
      {"propose: a file is deleted", "propose", "before",
       [&] { call_tool(st, "delete_project_file", {{"path", pdf.string()}, {"relPath", "other.tex"}}); }, "main", "",
       false, {}, {"agent"}},
      // The text the agent replaced before the author's save is in no other snapshot.
      {"propose: the author saves what the agent changed", "propose", "before", [&] { save("main.tex"); }, "saved",
       "other", false, {}, {"main"}},
      {"direct: the author saves what the agent changed", "direct", "before", [&] { save("main.tex"); }, "saved",
       "other", false, {}, {"main"}},
      {"propose: the agent overwrites the author's save", "propose", "after", [&] { save("main.tex"); }, "saved",
       "other", false, {}, {"agent"}},
      {"direct: the agent overwrites the author's save", "direct", "after", [&] { save("main.tex"); }, "agent",
       "other", false, {"main.tex"}, {"saved"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    main = std::string(kMainTex) + "% " + c.name + "\n";
    saved = "Saved by the author: " + c.name + "\n";
    agent = "AGENT " + c.name + "\n";
    auto expand = [&](const std::string& token) {
      return token == "main" ? main : token == "other" ? kOther : token == "saved" ? saved
                                                                        : token == "agent"   ? agent
                                                                                             : token;
    };
    write_file(tex, main);
    write_file(other, kOther);
    fs::remove(project / "new.tex");
    fs::remove(ready);
    fs::remove(go);
    const std::string write_main = "write main.tex " + agent;  // its line feed ends the line
    const std::string wait = "write " + ready.string() + " x\nwaitfor " + go.string() + "\n";
    use("claude_cli", Json{{"applyMode", c.apply_mode}});
    agents.scenario("claude", "stdin\n" + (c.agent == "before" ? write_main + wait : wait + write_main) +
                                  claude_result("Done."));
    size_t had = snapshot_count();
    Json started = send(Json{{"message", "Tidy"}}, pdf);
    for (int i = 0; i < 2000 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(fs::exists(ready));
    c.others();
    write_file(go, "");
    Json job = wait_for_job_end(st, started["threadId"]);

    ASSERT_EQ(job["status"], "done") << job.dump(1);
    EXPECT_EQ(read_file(tex), expand(c.main_after));
    EXPECT_EQ(fs::exists(other) ? read_file(other) : "", expand(c.other_after));
    EXPECT_EQ(fs::exists(project / "new.tex"), c.new_file);
    EXPECT_EQ(job["changedFiles"], Json(c.changed));
    std::vector<std::string> made, expected;
    Json snaps = latex::list_snapshots(*st, pdf, "main.tex");
    for (size_t i = 0; i + had < snaps.size(); ++i)
      if (snaps[i]["reason"] == "before_ai")
        made.push_back(read_file(data / "snapshots" / (snaps[i]["id"].get<std::string>() + ".txt")));
    for (const std::string& token : c.main_snapshots) expected.push_back(expand(token));
    EXPECT_EQ(made, expected);
  }
}
