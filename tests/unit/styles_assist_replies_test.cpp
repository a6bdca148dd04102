// The style assistant's texts: reading clarifying questions, removing a guide's outer
// fence, and the prompts sent to the engine.
#include "styles/assist_prompts.hpp"
#include "styles/assist_replies.hpp"

#include <gtest/gtest.h>

using state::Json;

namespace {

// The intro expected for a JSON reply that gives no usable one. The table shows the edges: an
// "intro" of 5 leads here even with a "summary" beside it, since the summary is read just when
// "intro" is absent, while a blank "intro" gives an empty text and not this default.
const char* kJsonIntro = "为了把你的想法打磨得更清晰可执行，请确认或补充以下细节（可点击快捷项或自由填写，不相关的可留空）：";
// The intro expected for a reply read as plain text when no prose stands before the first item, as
// with the fenced list, or when the reply is blank.
const char* kTextIntro = "请针对以下问题补充你的偏好细节（可留空不填）：";

// Builds a question in the form the parser gives back, with the three keys present. A bare string
// such as "Only?" must therefore come out with an empty "why" and an empty options array; a null
// in place of the array would not compare equal.
Json q(const std::string& text, const std::string& why = "", Json options = Json::array()) {
  return Json{{"question", text}, {"why", why}, {"options", options}};
}

// A JSON object is looked for first, even with prose around it; failing that, the reply is read as
// list lines. There "- a" and "12. e" are items but "-not an item" and "1.also not" are not,
// because the blank after the marker is missing, while "4、d" needs none. Prose after the first
// item is dropped. With no item at all the whole reply becomes the one question, which is also
// what happens to JSON whose questions array is empty.
TEST(ClarifyReply, Table) {
  // One question more than the six that are taken, so "7" must not appear in the result.
  std::string seven = R"({"questions":["1","2","3","4","5","6","7"]})";
  struct Case {
    std::string reply;
    Json result;
  } cases[] = {
      {R"({"intro":" Hi ","questions":[{"question":" Q1 ","why":" W ","options":[" a ",""," b ",3]}]})",
       {{"intro", "Hi"}, {"questions", Json::array({q("Q1", "W", {"a", "b"})})}}},
      {"Sure, here you go:\n{\"intro\":\"I\",\"questions\":[\"Only?\"]}\nHope it helps!",
       {{"intro", "I"}, {"questions", Json::array({q("Only?")})}}},
      {seven, {{"intro", kJsonIntro}, {"questions", Json::array({q("1"), q("2"), q("3"), q("4"), q("5"), q("6")})}}},
      // A skipped element still counts among the six looked at.
      {R"({"questions":[1,{"q":""},"3","4","5","6","7"]})",
       {{"intro", kJsonIntro}, {"questions", Json::array({q("3"), q("4"), q("5"), q("6")})}}},
      {R"({"summary":"S","questions":[{"q":"Alt","hint":"H","options":["1","2","3","4","5"]}]})",
       {{"intro", "S"}, {"questions", Json::array({q("Alt", "H", {"1", "2", "3", "4"})})}}},
      {R"({"intro":5,"summary":"unused","questions":[{"question":7,"q":"not taken"},{"question":"kept","why":1}]})",
       {{"intro", kJsonIntro}, {"questions", Json::array({q("kept")})}}},
      {R"({"intro":"   ","questions":["x"]})", {{"intro", ""}, {"questions", Json::array({q("x")})}}},
      {"请确认：\n1. 定义前铺垫篇幅？\n2. 证明路线图位置？",
       {{"intro", "请确认："}, {"questions", Json::array({q("定义前铺垫篇幅？"), q("证明路线图位置？")})}}},
      {"First line\r\n  second line \n- a\n* b\n3) c\n4、d\nlate prose\n5. \n12. e",
       {{"intro", "First line second line"}, {"questions", Json::array({q("a"), q("b"), q("c"), q("d"), q("e")})}}},
      {"```\n- fenced\n```", {{"intro", kTextIntro}, {"questions", Json::array({q("fenced")})}}},
      {"Just prose.\nMore prose.", {{"intro", "Just prose. More prose."}, {"questions", Json::array({q("Just prose.\nMore prose.")})}}},
      {R"({"intro":"x","questions":[]})",
       {{"intro", R"({"intro":"x","questions":[]})"}, {"questions", Json::array({q(R"({"intro":"x","questions":[]})")})}}},
      {"-not an item\n1.also not", {{"intro", "-not an item 1.also not"}, {"questions", Json::array({q("-not an item\n1.also not")})}}},
      {"  \n ", {{"intro", kTextIntro}, {"questions", Json::array()}}},
  };
  for (const auto& c : cases) EXPECT_EQ(styles::parse_clarify_questions_json(c.reply), c.result) << c.reply;
}

TEST(ClarifyReply, StoredFormIsCompactSortedAndKeepsNonAscii) {
  // The keys are given out of order and "options" is left out, so the stored form below must come
  // from the parser and the sorted dump, not from the input's own order.
  Json parsed = styles::parse_clarify_questions_json(R"({"questions":[{"why":"因为","question":"问？"}],"intro":"好"})");
  EXPECT_EQ(state::dump_compact(parsed), R"({"intro":"好","questions":[{"options":[],"question":"问？","why":"因为"}]})");
}

// The fence goes when it encloses the whole text and its tag is empty, md or markdown in either
// case. Two fenced blocks in a row also begin and end with a fence, but the first one closes
// inside, so they stay. A text that keeps its fence still loses outer white space.
TEST(MarkdownFence, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"```markdown\n# Clean Title\n- Rule 1\n```", "# Clean Title\n- Rule 1"},
      {"  ```MD \n# T\n```  \n", "# T"},
      {"```\n\n  # T\n\n```", "# T"},
      {"```markdown\n```", ""},
      {"```python\nprint(1)\n```", "```python\nprint(1)\n```"},
      {"```md\na\n```\n```md\nb\n```", "```md\na\n```\n```md\nb\n```"},
      {"```md\nno closing", "```md\nno closing"},
      {"```", "```"},
      {"# Plain\n", "# Plain"},
      {"text\n```md\ninner\n```", "text\n```md\ninner\n```"},
  };
  for (const auto& c : cases) EXPECT_EQ(styles::unwrap_markdown_fence(c.in), c.out) << c.in;
}

TEST(AssistPrompts, SystemTextsAreWhole) {
  // The lengths in UTF-8 the engine must receive; a lost line or character shows here.
  EXPECT_EQ(styles::assist_system_prompt(styles::AssistMode::Polish).size(), 1105u);
  EXPECT_EQ(styles::assist_system_prompt(styles::AssistMode::Clarify).size(), 1262u);
  std::string clarify = styles::assist_system_prompt(styles::AssistMode::Clarify);
  // The example the engine must follow is the prompt's last line, so nothing may be added after
  // it. Without a line break rfind gives npos, and adding 1 takes the whole prompt, which then
  // fails to parse below.
  std::string schema = clarify.substr(clarify.rfind('\n') + 1);
  auto example = state::parse_json(schema);
  ASSERT_TRUE(example) << schema;
  EXPECT_EQ((*example)["questions"][0]["options"].size(), 3u);
}

// A pair left out still uses up its number: the blank answer, the non-object and the numeric
// answer are skipped, so the two that remain are numbered 2 and 5.
TEST(AssistPrompts, QaTextNumbersByPlaceInTheArray) {
  Json pairs = Json::array({{{"question", "Q1"}, {"answer", "  "}},
                            {{"question", " Q2 "}, {"answer", " A2 "}},
                            "not an object",
                            {{"question", "Q4"}, {"answer", 4}},
                            {{"question", "Q5"}, {"answer", "A5"}}});
  EXPECT_EQ(styles::qa_pairs_text(pairs), "2. 问题：Q2\n   作者回答：A2\n5. 问题：Q5\n   作者回答：A5\n");
  // A lone pair not wrapped in an array gives no text.
  EXPECT_EQ(styles::qa_pairs_text(Json{{"question", "Q"}, {"answer", "A"}}), "");
}

TEST(AssistPrompts, UserPromptsOfBothModes) {
  // The same request is used for the three prompts below, so a field set for one stays set for the
  // next.
  styles::AssistRequestText r;
  r.mode = styles::AssistMode::Polish;
  r.draft = "# Draft Title\nrules";
  // The title comes from the draft's own heading, and since qa and hint are still empty their
  // sections are left out, headings included.
  EXPECT_EQ(styles::assist_user_prompt(r),
            "TARGET DOCUMENT TITLE: `# Draft Title`\n\nAUTHOR'S DRAFT NOTES / RULES:\n---\n# Draft Title\nrules\n---\n"
            "\nNow polish the author's draft (incorporating any Q&A answers and extra instructions above) into a clean, "
            "faithful, structured Markdown Writing Style Guide starting with `# Draft Title`.");

  r.mode = styles::AssistMode::Clarify;
  // Without a heading in the draft and with no title given, the prompt falls back to a built-in
  // title.
  r.draft = "no heading";
  r.qa = "1. 问题：Q\n   作者回答：A\n";
  r.hint = "be brief";
  EXPECT_EQ(styles::assist_user_prompt(r),
            "STYLE TITLE: 数学与学术写作准则\n\nAUTHOR'S CURRENT DRAFT:\n---\nno heading\n---\n"
            "\nAUTHOR'S CLARIFICATION Q&A ANSWERS:\n1. 问题：Q\n   作者回答：A\n\n"
            "\nAUTHOR'S EXTRA INSTRUCTION / SUPPLEMENT:\nbe brief\n"
            "\nIdentify any remaining ambiguities or concrete execution choices and return the JSON clarifying "
            "questions.");

  r.title = "Given";
  // Searching backwards from position 0 can match just at the start, so this is a test of the
  // prompt's beginning.
  EXPECT_EQ(styles::assist_user_prompt(r).rfind("STYLE TITLE: Given\n", 0), 0u);
}

}  // namespace
