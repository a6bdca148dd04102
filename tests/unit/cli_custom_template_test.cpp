// The user's command template: the tokenizer, the one-pass expansion, and runs through the
// fake agent (the prompt file, where the prompt goes).
#include "cli_providers/custom_cli.hpp"
#include "core/paths.hpp"
#include "fake_agents.hpp"

#include <gtest/gtest.h>

using namespace testing_support;
namespace cp = cli_providers;
using Tokens = std::vector<std::string>;

// Quotes group text without ending a token, so --opt="a value" is one token. Inside double quotes
// a backslash escapes only a quote or another backslash, and \n stays two characters; inside
// single quotes nothing is escaped. An unclosed quote runs to the end of the template, and tokens
// that come out empty are dropped.
TEST(CustomTemplate, SplitsAtWhiteSpaceWithQuotes) {
  // The no-break space case is split into several literals so that the letters "b" and "c" are not
  // read as more hex digits of the escape before them.
  struct Case {
    std::string tmpl;
    Tokens tokens;
  } cases[] = {
      {R"(aider --yes --model "o3-mini" --message-file {prompt_file})",
       {"aider", "--yes", "--model", "o3-mini", "--message-file", "{prompt_file}"}},
      {"  \t ", {}},
      {"", {}},
      {R"("" '' "")", {}},
      {R"(--opt="a value" x)", {"--opt=a value", "x"}},
      {R"(C:\tools\agent.exe -f x)", {R"(C:\tools\agent.exe)", "-f", "x"}},  // backslashes outside quotes are plain
      {R"('single \ "quoted"')", {R"(single \ "quoted")"}},
      {R"("a \"q\" \\ \n b")", {R"(a "q" \ \n b)"}},
      {R"("it's")", {"it's"}},
      {R"(run "unclosed rest  of it)", {"run", "unclosed rest  of it"}},
      {"trail\\", {"trail\\"}},
      {"\"end\\", {"end\\"}},
      {"a\xc2\xa0" "b\xe3\x80\x80" "c", {"a", "b", "c"}},  // no-break and ideographic spaces
      {"数学 工具", {"数学", "工具"}},
  };
  for (const auto& c : cases) EXPECT_EQ(cp::split_command_template(c.tmpl), c.tokens) << c.tmpl;
}

TEST(CustomTemplate, ExpandsEachPlaceholderOnceAndDropsEmptyTokens) {
  TempDir dir;
  // This file is never created: expansion only puts its path into the text and does not need it to
  // exist.
  fs::path file = dir / "tmp" / "prompt.md";
  std::string file_key = state::path_key(file), cwd_key = state::path_key(dir.path());
  // Splitting comes before expansion, so a prompt with spaces stays one argument.
  // "{prompt}{model}" with "{mod" and "el}" gives the text "{model}", which is not looked at
  // again. An empty model removes only its own token: "-m {model} --go" leaves -m followed by
  // --go, and in "{model} agent" the next token becomes the program.
  struct Case {
    std::string tmpl, prompt, model;
    std::string program;
    Tokens args;
    // True when the template names {prompt} or {prompt_file}, even if the prompt is empty; {cwd}
    // and {model} do not count. It follows the template and not the values put in.
    bool uses_prompt;
  } cases[] = {
      {"my-cli run -f {prompt_file} -m {model}", "inline", "deepseek-r1", "my-cli",
       {"run", "-f", file_key, "-m", "deepseek-r1"}, true},
      {"stdin-agent --auto", "x", "", "stdin-agent", {"--auto"}, false},
      {"agent --cwd={cwd} -m {model}", "x", "  spaced  ", "agent", {"--cwd=" + cwd_key, "-m", "spaced"}, false},
      {"agent -m {model} --go", "x", "", "agent", {"-m", "--go"}, false},
      {"agent --msg=[{prompt}]", "p", "", "agent", {"--msg=[p]"}, true},
      // Text put in is never expanded again: a prompt naming placeholders stays as it is.
      {"agent {prompt}", "use {cwd} and {model} and {prompt_file}", "m", "agent",
       {"use {cwd} and {model} and {prompt_file}"}, true},
      {"agent {prompt}{model}", "{mod", "el}", "agent", {"{model}"}, true},
      {"{model} agent", "x", "", "agent", {}, false},
      {"agent {prompt}", "", "", "agent", {}, true},
  };
  for (const auto& c : cases) {
    auto e = cp::expand_custom_cli_template(c.tmpl, file, c.prompt, dir.path(), c.model);
    ASSERT_TRUE(e) << c.tmpl << ": " << e.error();
    EXPECT_EQ(e->program, c.program) << c.tmpl;
    EXPECT_EQ(e->args, c.args) << c.tmpl;
    EXPECT_EQ(e->uses_prompt_placeholder, c.uses_prompt) << c.tmpl;
  }
  // The two messages tell the stages apart: the first two templates have no tokens to begin with,
  // while "{model}" has one that expansion empties.
  struct Failure {
    std::string tmpl, model, error;
  } failures[] = {
      {"   ", "", "Custom CLI command template is empty. Enter a command in AI Settings."},
      {R"("" '')", "", "Custom CLI command template is empty. Enter a command in AI Settings."},
      {"{model}", "", "Custom CLI command template produced no executable name."},
  };
  for (const auto& f : failures) {
    auto e = cp::expand_custom_cli_template(f.tmpl, file, "p", dir.path(), f.model);
    ASSERT_FALSE(e) << f.tmpl;
    EXPECT_EQ(e.error(), f.error) << f.tmpl;
  }
}

TEST(CustomTemplate, LongPromptsAreReadFromTheFile) {
  fs::path file = "/work/proj/.twv_ai_tmp/prompt.md";
  // 3500 characters is the last length passed inline; one more switches to the instruction. The
  // function only names the file, so the caller has to have written it before the agent reads the
  // text.
  EXPECT_EQ(cp::custom_cli_prompt_value(std::string(3500, 'a'), file), std::string(3500, 'a'));
  EXPECT_EQ(cp::custom_cli_prompt_value(std::string(3501, 'a'), file),
            "Read `" + state::path_key(file) + "` in this workspace first and follow all instructions inside.");
  EXPECT_EQ(cp::custom_cli_prompt_value("", file), "");
}

// Members are initialised in the order they are declared, so agents must stay before exe, and
// project before tmp.
class CustomRun : public ::testing::Test {
 protected:
  FakeAgents agents;
  TempDir project;
  // Not created here: a run makes the folder itself, and the link test needs the name to be free.
  fs::path tmp = project / ".twv_ai_tmp";
  std::string exe = agents.program("custom-agent").string();

  // Each run gets a new cancel flag, so no run can be cancelled by an earlier one.
  state::Result<state::SharedText> run(const std::string& tmpl, const std::string& prompt, const std::string& model = "") {
    return cp::exec_custom_cli(tmpl, prompt, project.path(), tmp, model, state::new_cancel_flag(), nullptr);
  }
};

TEST_F(CustomRun, PromptGoesToStandardInputUnlessTheTemplateNamesIt) {
  agents.scenario("custom-agent", "stdin\nout done");
  // 5000 characters is over the inline limit, so the two runs differ: standard input gets the full
  // text, while {prompt} gets the instruction to read the file.
  std::string long_prompt(5000, 'L');

  ASSERT_TRUE(run(exe + " --auto", long_prompt));
  EXPECT_EQ(agents.argv("custom-agent", 1), Tokens{"--auto"});
  EXPECT_EQ(agents.stdin_text("custom-agent", 1), long_prompt);  // the whole prompt, never the short value
  // The agent starts in the project folder, which is the workspace the instruction speaks of.
  EXPECT_EQ(agents.cwd("custom-agent", 1), project.path().string());

  ASSERT_TRUE(run(exe + " -p {prompt} -m {model}", long_prompt, " m1 "));
  std::string instruction =
      "Read `" + state::path_key(tmp / "prompt.md") + "` in this workspace first and follow all instructions inside.";
  EXPECT_EQ(agents.argv("custom-agent", 2), (Tokens{"-p", instruction, "-m", "m1"}));
  EXPECT_EQ(agents.stdin_text("custom-agent", 2), "");  // closed: end of input at once
  EXPECT_EQ(read_file(tmp / "prompt.md"), long_prompt);
}

// The file is written before the template is expanded. A template that yields no program therefore
// still leaves the prompt on disk, but the agent is not started.
TEST_F(CustomRun, ThePromptFileIsWrittenEvenWhenTheTemplateFails) {
  auto r = run("{model}", "the prompt");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Custom CLI command template produced no executable name.");
  EXPECT_EQ(read_file(tmp / "prompt.md"), "the prompt");
  EXPECT_EQ(agents.runs("custom-agent"), 0);
}

TEST_F(CustomRun, ThePromptFileIsNeverWrittenThroughALink) {
  TempDir elsewhere;
  // The link takes the temporary folder's name before the run, so following it would put the
  // prompt outside the project.
  fs::create_directory_symlink(elsewhere.path(), tmp);
  auto r = run(exe, "secret prompt");
  ASSERT_FALSE(r);
  // Only the start of the message is compared, as the reason after it is left open.
  EXPECT_EQ(r.error().rfind("Failed writing prompt file for Custom CLI: ", 0), 0u) << r.error();
  EXPECT_FALSE(fs::exists(elsewhere / "prompt.md"));
}

// The program is named as the template gives it, without its arguments: " go" is in neither
// message. An agent that ran and failed gets another text than one that could not start.
TEST_F(CustomRun, ItsOwnTextsNameTheProgram) {
  agents.scenario("custom-agent", "exit 3");
  auto failed = run(exe + " go", "p");
  EXPECT_EQ(failed.error(), "Custom CLI `" + exe + "` exited with code 3");
  auto missing = run("no-such-agent-xyz go", "p");
  EXPECT_EQ(missing.error(), "Failed starting Custom CLI `no-such-agent-xyz`: No such file or directory");
}
