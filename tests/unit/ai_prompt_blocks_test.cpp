// The annotation block and the conversation recap, as the prompts carry them.
#include "ai/prompt_blocks.hpp"

#include "core/text.hpp"

#include <gtest/gtest.h>

using state::Json;

namespace {

// The quote itself follows this label in backticks and keeps its inner backticks and line breaks,
// so `x `y`` and `z` stand on two lines in the expected text.
const char* kQuoteLine =
    "   Selected exact text (apply comment ONLY to this exact span, not surrounding text on the same lines): ";

std::string repeat(char c, size_t n) { return std::string(n, c); }

// The `isError` key is added only for a failed message. An ordinary one has no such key at all, so
// the recap has to take a missing key as "no error".
Json msg(const std::string& role, const std::string& text, bool error = false) {
  Json m{{"role", role}, {"text", text}};
  if (error) m["isError"] = true;
  return m;
}

}  // namespace

// Each row compares the whole block, so separators count too. The request line ends in a newline
// of its own and one more newline sets it apart from the annotation list: `Q\n` + `\n` + `Attached
// 1 ...`. The list itself ends without a newline.
TEST(AnnotationBlock, HeaderLinesAndEntries) {
  // Wrong types and blanks fall back instead of failing. Pages 3.5, "2", 1e3 (a float in JSON) and
  // 18446744073709551615 (too large for a signed 64-bit integer) all print as page 1, while -4 is
  // an integer and stays. A source line needs a non-blank file and an integer line, so 7.0 prints
  // none but 0 does.
  struct Case {
    const char* name;
    std::string pdf;
    Json annotations;
    std::string message;
    // Keyed by annotation id. An id that is missing or not text becomes the empty string and is
    // looked up like any other, which is why both such entries in one row get `no-id.png`.
    std::map<std::string, std::string> refs;
    std::string expected;
  } cases[] = {
      {"nothing", "/p/main.pdf", Json::array(), "", {}, ""},
      {"message only", "/p/main.pdf", Json::array(), "Fix it", {}, "User request about `main.pdf`: Fix it\n"},
      {"annotations only", "/p/main.pdf", Json::parse(R"([{"id": "a1", "page": 2}])"), "", {},
       "Attached 1 PDF annotation(s) on `main.pdf`:\n1. [Page 2] (id=a1)"},
      {"no last component", "/p/", Json::parse(R"([{"id": "a1"}])"), "Q", {},
       "User request about `document.pdf`: Q\n\nAttached 1 PDF annotation(s) on `document.pdf`:\n1. [Page 1] (id=a1)"},
      {"name not UTF-8", "/p/caf\xE9.pdf", Json::array(), "Q", {}, "User request about `document.pdf`: Q\n"},
      {"every line, trimmed, unescaped", "/p/main.pdf",
       Json::parse(R"([{"id": "a1", "page": 3, "sourceFile": " ch1.tex ", "sourceLine": 7,
                        "quote": "  x `y`\nz ", "comment": " Check this. "},
                       {"id": "a2", "page": -4, "sourceFile": "ch2.tex", "sourceLine": 0, "quote": "   ", "comment": 5}])"),
       "Fix", {{"a1", ".twv_ai_tmp/a1.png"}},
       "User request about `main.pdf`: Fix\n\nAttached 2 PDF annotation(s) on `main.pdf`:\n"
       "1. [Page 3] (id=a1)\n   Source: `ch1.tex:7`\n   Screenshot file: `.twv_ai_tmp/a1.png`\n" +
           std::string(kQuoteLine) + "`x `y`\nz`\n   Comment: Check this.\n"
           "2. [Page -4] (id=a2)\n   Source: `ch2.tex:0`"},
      {"source needs both parts, page needs an integer", "/p/main.pdf",
       Json::parse(R"([{"id": "a", "page": 3.5, "sourceFile": "ch.tex"},
                       {"id": "b", "page": "2", "sourceFile": " ", "sourceLine": 7},
                       {"page": 1e3, "sourceFile": "ch.tex", "sourceLine": 7.0},
                       {"id": 9, "page": 18446744073709551615}])"),
       "", {{"", "no-id.png"}},
       "Attached 4 PDF annotation(s) on `main.pdf`:\n1. [Page 1] (id=a)\n2. [Page 1] (id=b)\n3. [Page 1] (id=)\n"
       "   Screenshot file: `no-id.png`\n4. [Page 1] (id=)\n   Screenshot file: `no-id.png`"},
      {"an empty reference map prints no screenshot line", "/p/main.pdf", Json::parse(R"([{"page": 1}])"), "", {},
       "Attached 1 PDF annotation(s) on `main.pdf`:\n1. [Page 1] (id=)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ai::format_annotations_prompt(c.pdf, c.annotations, c.message, c.refs), c.expected) << c.name;
}

// The recap has three limits, tested one after another: 4000 characters for one message, a budget
// for the whole text, and twelve messages. Messages that do not count must use up none of them.
TEST(HistoryRecap, KeepsTheNewestWithinItsBudget) {
  // Anything but a filled array gives an empty recap, as does an array whose messages are all
  // failed, blank or without text.
  EXPECT_EQ(ai::format_prior_history_recap(Json::array()), "");
  EXPECT_EQ(ai::format_prior_history_recap(Json::object()), "");
  EXPECT_EQ(ai::format_prior_history_recap(Json::array({msg("assistant", "⚠ x", true), msg("user", " \n "),
                                                        Json{{"role", "user"}, {"text", 3}}})),
            "");
  // The role is matched by its exact spelling: "Assistant" with a capital and a missing role both
  // come out as User.
  EXPECT_EQ(ai::format_prior_history_recap(Json::array({msg("user", " q "), msg("assistant", "a"),
                                                        msg("Assistant", "capital"), Json{{"text", "no role"}}})),
            "User: q\n\nAssistant: a\n\nUser: capital\n\nUser: no role");

  // One long message: its first 4000 characters (counted as characters) and "...".
  std::string e = "\xC3\xA9";
  // Each é takes two bytes, so 10000 of them make 20000 bytes. A cut that counted bytes would keep
  // just 2000 of them where 4000 are expected.
  std::string long_text;
  for (int i = 0; i < 10000; ++i) long_text += e;
  std::string one = ai::format_prior_history_recap(Json::array({msg("user", long_text)}));
  EXPECT_EQ(one, "User: " + state::utf8_prefix(long_text, 4000) + "...");

  // Long messages: four full cuts, a fifth cut to what is left, then the budget stops the walk.
  Json many = Json::array();
  // Eight messages, `a` the oldest and `h` the newest, each 5000 long and so above the limit for
  // one message.
  for (char c = 'a'; c < 'a' + 8; ++c) many.push_back(msg("user", repeat(c, 5000)));
  std::string recap = ai::format_prior_history_recap(many);
  std::vector<std::string> entries;
  // Splits the recap at its blank lines; the messages hold none themselves. At the last entry
  // `next` becomes the size of the recap, so `at` moves two past it and the loop ends.
  for (size_t at = 0, next; at <= recap.size(); at = next + 2) {
    next = recap.find("\n\n", at);
    if (next == std::string::npos) next = recap.size();
    entries.push_back(recap.substr(at, next - at));
  }
  // Fatal on purpose: the lines below index five entries.
  ASSERT_EQ(entries.size(), 5u);
  // The walk goes from `h` back to `d`. Each of the four newer entries uses 4003 for its cut text
  // with the dots and 8 more, 4011 in all. 20000 - 4 * 4011 leaves 3956 characters of `d`, and the
  // dots come on top. Nothing is left for `c`, `b` and `a`.
  EXPECT_EQ(entries[0], "User: " + repeat('d', 20000 - 4 * (4003 + 4 + 4)) + "...");
  for (size_t i = 1; i < 5; ++i) EXPECT_EQ(entries[i], "User: " + repeat(static_cast<char>('d' + i), 4000) + "...");

  // Short messages: the newest 12 that count, oldest first.
  Json thirty = Json::array();
  for (int i = 0; i < 30; ++i) thirty.push_back(msg(i % 2 ? "assistant" : "user", "m" + std::to_string(i)));
  // The failed reply is the newest message but must not take one of the twelve places; if it did,
  // the recap would begin at m19 instead of m18.
  thirty.push_back(msg("assistant", "failed", true));
  std::string expected;
  for (int i = 18; i < 30; ++i) expected += std::string(i > 18 ? "\n\n" : "") + (i % 2 ? "Assistant: m" : "User: m") + std::to_string(i);
  EXPECT_EQ(ai::format_prior_history_recap(thirty), expected);
}
