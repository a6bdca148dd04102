// How agent programs are described and their output cleaned: the Windows launcher rule and
// quoting (tested with Windows strings), escape stripping, and the session-id pattern.
#include "cli_providers/agent_run.hpp"
#include "cli_providers/ansi.hpp"
#include "cli_providers/command.hpp"

#include <gtest/gtest.h>

namespace cp = cli_providers;
using cp::Platform;

// The file name's ending alone decides, in upper or lower case: ".bat" by itself counts as a
// launcher, "bat" and "cmd" have no dot, and codex.cmd.exe ends in .exe.
TEST(CliCommand, BatchLaunchersRunThroughCmdOnWindowsOnly) {
  struct Case {
    std::string program;
    bool through_cmd;
  } cases[] = {
      {R"(C:\Users\me\AppData\Roaming\npm\codex.cmd)", true},
      {R"(C:\tools\Claude.CMD)", true},
      {R"(C:\tools\gemini.Bat)", true},
      {".bat", true},  // four bytes: longer than three
      {"bat", false},
      {"cmd", false},
      {R"(C:\tools\codex.exe)", false},
      {R"(C:\tools\codex.cmd.exe)", false},
      {"codex", false},
  };
  for (const auto& c : cases) {
    cp::CliCommand cmd = cp::describe_cli_command(c.program, {"exec", "-"}, Platform::Windows);
    EXPECT_EQ(cmd.through_cmd, c.through_cmd) << c.program;
    // The flags do not depend on the route: a direct program and one run through cmd.exe get the
    // same value.
    EXPECT_EQ(cmd.creation_flags, 0x08000000u) << c.program;
    if (c.through_cmd) {
      EXPECT_EQ(cmd.program, "cmd.exe");
      // cmd.exe takes the program's place, so the launcher's own path moves into the arguments
      // behind /C and the caller's arguments follow in their order.
      EXPECT_EQ(cmd.args, (std::vector<std::string>{"/C", c.program, "exec", "-"})) << c.program;
    } else {
      EXPECT_EQ(cmd.program, c.program);
      EXPECT_EQ(cmd.args, (std::vector<std::string>{"exec", "-"}));
    }
    // On Linux every program runs directly.
    cp::CliCommand linux_cmd = cp::describe_cli_command(c.program, {"exec"}, Platform::Linux);
    EXPECT_FALSE(linux_cmd.through_cmd);
    EXPECT_EQ(linux_cmd.program, c.program);
  }
}

// Quotes are added only when an argument is empty or holds white space or a quote; without them an
// empty argument would vanish from the line. Backslashes matter only in front of a quote: in a\"b
// the one backslash becomes two and the escape adds a third. A trailing backslash is doubled when
// the argument is quoted, or it would escape the closing quote.
TEST(CliCommand, QuotesArgumentsByTheStandardWindowsRules) {
  struct Case {
    std::string arg, quoted;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {R"(C:\Program Files\x\)", R"("C:\Program Files\x\\")"},  // a trailing backslash before the closing quote
      {R"(C:\dir\file)", R"(C:\dir\file)"},                      // backslashes alone stay single
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\"b)", R"("a\\\"b")"},  // a backslash before a quote is doubled, the quote escaped
      {R"(approval_policy="never")", R"("approval_policy=\"never\"")"},
  };
  for (const auto& c : cases) EXPECT_EQ(cp::quote_windows_arg(c.arg), c.quoted) << c.arg;
}

TEST(CliCommand, WindowsCommandLinesPassOrRefuseEachPiece) {
  // A direct program gets the plain rules: only the path with a space and the argument with quotes
  // are quoted, while --mode, plan and -p stay bare.
  auto direct = cp::windows_command_line(
      cp::describe_cli_command(R"(C:\Program Files\agy\agy.exe)", {"--mode", "plan", "-p", "fix \"this\""},
                               Platform::Windows));
  ASSERT_TRUE(direct);
  EXPECT_EQ(*direct, R"("C:\Program Files\agy\agy.exe" --mode plan -p "fix \"this\"")");

  // Through a launcher each piece is quoted, even "exec", and the empty argument stays as a pair
  // of quotes. The outer pair around the whole command is for /s, which makes cmd.exe remove the
  // first and last quote and keep the rest. /d skips AutoRun commands and /v:off keeps "!" from
  // being expanded.
  auto launcher = cp::windows_command_line(cp::describe_cli_command(
      R"(C:\npm\codex.cmd)", {"exec", "--json", "a & b | c > d", R"(C:\work dir\)", ""}, Platform::Windows));
  ASSERT_TRUE(launcher);
  // Inside the quotes cmd.exe reads & | > literally; the trailing backslash is doubled for
  // the program behind the launcher.
  EXPECT_EQ(*launcher,
            R"(cmd.exe /d /v:off /s /c ""C:\npm\codex.cmd" "exec" "--json" "a & b | c > d" "C:\work dir\\" """)");

  // What cmd.exe would still interpret inside quotes is refused, never passed.
  for (std::string bad : {std::string("100%PATH%"), std::string("say \"x\""), std::string("two\nlines"),
                          std::string("cr\rhere"), std::string("nul\0x", 5)}) {
    // Describing the command cannot fail, so the refusal comes when the line is built. Percent
    // signs expand even inside quotes, and cmd.exe does not know the backslash escape, so an inner
    // quote would end the quoted part. The same kind of quote passes for the direct program above.
    // The NUL case is built with its length, since a plain literal would stop at "nul".
    auto line = cp::windows_command_line(cp::describe_cli_command(R"(C:\npm\gemini.cmd)", {"-m", bad}, Platform::Windows));
    EXPECT_FALSE(line) << bad;
  }
  // The launcher's path is held to the same rule as the arguments: one percent sign refuses the
  // line even with no arguments.
  EXPECT_FALSE(cp::windows_command_line(cp::describe_cli_command(R"(C:\50%\gemini.cmd)", {}, Platform::Windows)));
}

TEST(CliCommand, BuildsADirectProcessHere) {
  // No platform is passed here, and the .cmd name still runs directly, as in the Linux branch of
  // the first test.
  platform::ProcessSpec spec = cp::build_cli_command("/opt/tools/codex.cmd", {"exec", "-"});
  EXPECT_EQ(spec.program, "/opt/tools/codex.cmd");
  EXPECT_EQ(spec.args, (std::vector<std::string>{"exec", "-"}));
  EXPECT_FALSE(spec.stdin_data.has_value());
}

// A carriage return is removed and does not move back to the line start, so "ab\rcd" gives "abcd"
// and not "cd". Only ESC [ and ESC ] begin something to drop; an ESC before other text is kept.
TEST(StripAnsi, DropsControlSequencesCommandsAndCarriageReturns) {
  const std::string E = "\x1b";
  // "\x07" and "after" are separate literals because a hex escape takes all the hex digits that
  // follow, and the "a" would be read as part of it.
  struct Case {
    std::string name, in, out;
  } cases[] = {
      {"colours", E + "[32mHello" + E + "[0m " + E + "[1;34mWorld" + E + "[0m\r", "Hello World"},
      {"carriage return inside a line", "ab\rcd", "abcd"},
      {"escape before another character stays", E + "(Bx", E + "(Bx"},
      {"escape standing last stays", "end" + E, "end" + E},
      {"sequence without a final byte drops the rest", "keep" + E + "[12;", "keep"},
      {"command ended by a bell", E + "]0;title\x07" + "after", "after"},
      {"command ended by ESC backslash", E + "]8;;http://x" + E + "\\link", "link"},
      {"escape inside a command is part of it", E + "]0;a" + E + "x\x07rest", "rest"},
      {"bell right after an inner escape ends the command", E + "]0;a" + E + "\x07rest", "rest"},
      {"command without an end drops the rest", "t" + E + "]0;never ends", "t"},
      {"multi-byte text is untouched", "数学 " + E + "[1m∫" + E + "[0m", "数学 ∫"},
      {"cursor movement", E + "[2K" + E + "[1Gprogress", "progress"},
  };
  for (const auto& c : cases) {
    std::string out = cp::strip_ansi_codes(c.in);
    EXPECT_EQ(out, c.out) << c.name;
    EXPECT_LE(out.size(), c.in.size()) << c.name;
  }
}

// A leading dash is refused because a program would read the id as an option. The length limit
// lies between 128 and 129, and white space and control characters are refused in their multi-byte
// forms too, while other non-ASCII text passes.
TEST(SessionIds, OnlyConservativeIdsAreUsed) {
  struct Case {
    std::string id;
    bool safe;
  } cases[] = {
      {"019a2b3c-7d8e-4f00-9abc-def012345678", true},
      {"thr_abc.DEF:1/2", true},
      {"数学会话", true},
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {"", false},
      {"-rf", false},
      {"--add-dir=/", false},
      {"two words", false},
      {"tab\tid", false},
      {"line\nbreak", false},
      {"bell\x07", false},
      {"del\x7f", false},
      {"c1\xc2\x85next", false},       // NEL, a C1 control and white space
      {"nbsp\xc2\xa0id", false},       // no-break space
      {"ideographic\xe3\x80\x80id", false},
      {"\xff\xfe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(cp::is_safe_session_id(c.id), c.safe) << c.id;
  // Trimming comes before the check, so outer blanks do no harm here, and in the next case they
  // cannot hide the leading dash.
  EXPECT_EQ(cp::safe_session_id("  abc-123 \n"), "abc-123");
  EXPECT_EQ(cp::safe_session_id("  -abc "), std::nullopt);
}
