/*
 * Checks the tool dispatcher by calling it directly and through the command channel, against a
 * state kept in a temporary directory. The first tests pin the tool table and the refusal of names
 * outside it. Then nearly the whole table is run with malformed arguments on one shared state,
 * where an exception is the failure being looked for. The last tests follow two tools closely,
 * comparing their answers with what they leave in the state file or in the shared job and cancel
 * flag.
 */
#include "app/dispatcher.hpp"
#include "app/command_channel.hpp"
#include "core/documents.hpp"
#include "core/tool_result.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <variant>

using namespace testing_support;
using state::Json;

namespace {

class NoRestart : public app::ShellHooks {
 public:
  std::string restart() override { return "restart refused in this test"; }
};

// The name is repeated byte for byte, so a stray blank or NUL in the request must show up in the
// answer too.
Json unknown(const std::string& name) {
  return state::mcp_err("Unknown or disallowed tool: " + name);
}

// Argument values of every JSON type, including the wrong type under the keys tools read.
std::vector<Json> odd_arguments() {
  Json deep = Json::object();
  // Each pass wraps the previous value, so the result is 200 objects nested under "path" around an
  // empty one.
  for (int i = 0; i < 200; ++i) deep = Json{{"path", deep}};
  std::vector<Json> values = {
      Json::array({1, "x", nullptr}),
      Json(42),
      Json(-1.5),
      Json(nullptr),
      Json("path"),
      Json(true),
      Json::object(),
      deep,
  };
  Json wrong = Json::object();
  for (const char* key :
       {"path",    "workspaceRoot", "threadId", "id",         "ids",        "name",       "message",    "skillPath",
        "relPath", "content",       "fontSize", "lineHeight", "fontFamily", "customFont", "lineWrap",   "offset",
        "length",  "page",          "line",     "file",       "url",        "arguments",  "reviewMode", "mode"}) {
    // An object under each key is the wrong type for a reader expecting a string, number, boolean
    // or array.
    wrong[key] = Json{{"nested", Json::array({Json::object(), 1e308, -1e308, ""})}};
  }
  values.push_back(wrong);
  // Here the types are plausible but the sizes are not: 1e308 overflows an integer, the length is
  // the largest unsigned 64-bit value and does not fit a signed one.
  Json huge{{"fontSize", 1e308},
            {"lineHeight", -1e308},
            {"offset", -9223372036854775807LL},
            {"length", 18446744073709551615ULL},
            {"path", std::string(5000, 'a')}};
  values.push_back(huge);
  return values;
}

// Tools that reach outside the test whatever their arguments (a console, the network).
const std::set<std::string> kOutward = {"launch_agy_login", "check_app_update"};

}  // namespace

TEST(ToolTable, NamesAreDistinctAndTheJobStartersHoldTheSharedState) {
  std::set<std::string_view> names;
  // One set per alternative of the handler variant, subscripted by index().
  std::set<std::string_view> by_shape[std::variant_size_v<app::Handler>];
  // At least one underscore is required and digits are refused: "open_pdf" matches, "open" does
  // not.
  std::regex snake("[a-z]+(_[a-z]+)+");
  for (const auto& row : app::tool_table()) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_TRUE(std::regex_match(std::string(row.name), snake)) << row.name;
    EXPECT_GE(row.name.size(), 8u) << row.name;
    EXPECT_LE(row.name.size(), 28u) << row.name;
    by_shape[row.handler.index()].insert(row.name);
  }
  // A background job's starter moves a strong reference into its thread; a tool served
  // inside the dispatcher reaches the other tools or the shell through it.
  using Names = std::set<std::string_view>;
  // 4 and 5 are positions in the variant, so reordering its alternatives breaks these checks. The
  // sets are compared whole, so a new tool of either shape must be added here.
  EXPECT_EQ(by_shape[4], (Names{"run_standalone_ai", "send_ai_chat", "start_style_ai_assist"}));
  EXPECT_EQ(by_shape[5], (Names{"save_editor_prefs", "cancel_style_ai_assist", "import_writing_style_dialog",
                                "sync_style_to_project_editor"}));
  EXPECT_FALSE(names.count("restart_app"));
}

TEST(Dispatcher, NamesOutsideTheTableAreUnknown) {
  TempDir data;
  auto st = make_state(data.path());
  // The name has 17 characters, and the explicit length 18 keeps the NUL. Without it the string
  // would end at the NUL and become a valid name.
  const std::string with_nul("save_editor_prefs\0", 18);
  // Most of these are near misses in case, blanks, hyphens or one letter, so a lookup that trims
  // or folds case would fail here.
  for (const std::string& name :
       {std::string("nonexistent_tool"), std::string(""), std::string("Save_Editor_Prefs"),
        std::string("save_editor_prefs "), std::string(" save_editor_prefs"), std::string("save-editor-prefs"),
        std::string("save_editor_pref"), std::string("restart_app"), std::string("Restart_App"), with_nul,
        std::string("save_editor_prefs\xff")}) {
    Json r = call_tool(st, name, Json::object());
    EXPECT_EQ(r, unknown(name)) << name;
    EXPECT_EQ(r["content"][0]["text"], r["structuredContent"]["error"]);
  }
  EXPECT_FALSE(fs::exists(data / "state.json"));  // nothing ran
}

TEST(Dispatcher, OddArgumentValuesNeverThrowThroughEitherRoad) {
  TempDir data, home;
  // Almost every tool runs below, so the home and data directories are pointed at temporary ones
  // first.
  ScopedEnv env({{"HOME", home.path().string()},
                 {"USERPROFILE", std::nullopt},
                 {"HOMEDRIVE", std::nullopt},
                 {"TAVRIN_DATA_DIR", data.path().string()}});
  auto st = make_state(data.path());
  NoRestart shell;
  // The state is not rebuilt between calls, so each tool also meets whatever earlier ones left
  // behind.
  for (const auto& row : app::tool_table()) {
    std::string name(row.name);
    if (kOutward.count(name)) continue;
    for (const Json& args : odd_arguments()) {
      Json direct;
      ASSERT_NO_THROW(direct = call_tool(st, name, args)) << name << " " << args.dump().substr(0, 80);
      EXPECT_TRUE(direct.is_object() && direct.contains("structuredContent")) << name;
      app::CommandReply reply;
      ASSERT_NO_THROW(reply =
                          app::handle_command(st, "dispatch_tool", Json{{"name", name}, {"arguments", args}}, shell));
      // Even when the tool refuses its arguments, the channel must deliver that refusal as an
      // ordinary value.
      EXPECT_EQ(reply.kind, app::CommandReply::Kind::Value) << name;
    }
  }
  // The six commands themselves, given every odd argument object.
  for (const char* command : {"get_initial_payload", "stat_pdf_meta", "read_pdf_bytes", "open_external_url",
                              "read_live_ui_bundle", "dispatch_tool"}) {
    // Now the odd value is the command's whole argument, not a tool's, and only the absence of an
    // exception is checked.
    for (const Json& args : odd_arguments()) {
      ASSERT_NO_THROW(app::handle_command(st, command, args, shell)) << command << " " << args.dump().substr(0, 80);
    }
  }
}

TEST(SaveEditorPrefs, AnswersTheStoredPreferencesInTheFullForm) {
  TempDir data;
  auto st = make_state(data.path());
  // Two known keys are stored, "junk" is dropped, and the keys not given appear in the answer with
  // their defaults, such as lineHeight 1.55.
  Json r = call_tool(st, "save_editor_prefs", Json{{"fontSize", 20}, {"fontFamily", "modern-code"}, {"junk", 1}});
  Json prefs =
      Json::parse(R"({"customFont":"","fontFamily":"modern-code","fontSize":20,"lineHeight":1.55,"lineWrap":true})");
  EXPECT_EQ(r, state::mcp_ok("Saved editor preferences.", Json{{"editorPrefs", prefs}}));
  EXPECT_EQ(state::load_json_dict(data / "state.json")["editor_prefs"], prefs);
  // Arguments that are not an object change nothing and still answer in full.
  EXPECT_EQ(call_tool(st, "save_editor_prefs", Json::array({Json{{"fontSize", 11}}})), r);
}

TEST(CancelStyleAiAssist, SetsTheFlagAndStageOfARunningJobOnly) {
  TempDir data;
  auto st = make_state(data.path());
  // With no job running the answer still says cancelling, but the stage must stay empty.
  Json idle = call_tool(st, "cancel_style_ai_assist", Json{{"ignored", true}});
  EXPECT_EQ(idle,
            state::bare_ok(Json{{"cancelling", true}, {"job", state::AiJob::empty("__style_learn__").to_value()}}));
  EXPECT_EQ(st->style_job.get().stage, "");

  auto flag = state::new_cancel_flag();
  st->style_cancel.set(flag);
  {
    // The inner block releases the job before the cancel call, which has to read and change the
    // same job.
    auto job = st->style_job.lock();
    job->status = "running";
    job->id = "style_assist_1_abcdef";
    job->stage = "Drafting...";
  }
  Json first = call_tool(st, "cancel_style_ai_assist", Json(7));
  EXPECT_TRUE(flag->load());
  EXPECT_EQ(first["structuredContent"]["job"]["status"], "running");
  EXPECT_EQ(first["structuredContent"]["job"]["stage"], "Stopping...");
  // A second cancel is harmless and gives the same answer.
  EXPECT_EQ(call_tool(st, "cancel_style_ai_assist"), first);
  EXPECT_TRUE(st->style_cancel.get().has_value());  // the flag stays in place

  st->style_job.lock()->status = "done";
  st->style_job.lock()->stage = "Done";
  // A finished job keeps its own stage; "Stopping..." would otherwise overwrite "Done".
  EXPECT_EQ(call_tool(st, "cancel_style_ai_assist")["structuredContent"]["job"]["stage"], "Done");
}
