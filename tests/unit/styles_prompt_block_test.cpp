// The active styles as the chat prompt's block: its exact frame, the shared budget, and the
// styles it leaves out.
#include "styles/prompt_block.hpp"
#include "styles_fixture.hpp"

#include <gtest/gtest.h>

using namespace styles_test;

namespace {

// The line break at the end belongs to the header and the one at the start of kFooter to the
// footer, so the sections between them carry none at their own edges and the block ends without
// one.
const std::string kHeader =
    "=== ACTIVE AUTHOR WRITING STYLE GUIDELINES (FOLLOW WHEN WRITING OR REVISING PROSE/LATEX) ===\n";
const std::string kFooter = "\n=== END OF WRITING STYLE GUIDELINES ===";

// The string constructor repeats a single byte, which cannot build a text of three-byte
// characters.
std::string repeat(const std::string& unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

struct PromptBlock : ::testing::Test, HomeAndData {
  // Styles s1, s2, ... with the given texts, all active in that order.
  std::string block_of(const std::vector<std::string>& texts) {
    // Made as arrays from the start, because a default Json is null and would be stored as null
    // for an empty list.
    Json profiles = Json::array(), active = Json::array();
    std::map<std::string, std::string> files;
    for (size_t i = 0; i < texts.size(); ++i) {
      const std::string n = std::to_string(i + 1);
      const std::string id = std::string("s").append(n);
      profiles.push_back({{"id", id}, {"name", std::string("Style ").append(n)}});
      active.push_back(id);
      files[id] = texts[i];
    }
    write_library(Json{{"profiles", profiles}, {"activeIds", active}}, files);
    return styles::build_active_styles_prompt_block(data.path());
  }
};

TEST_F(PromptBlock, OneStyleIsFramedExactly) {
  // The blank lines around the text go, while the double space inside it must come through
  // untouched.
  write_library(Json{{"profiles", {{{"id", "lecture"}, {"name", "Lecture style"}}}}, {"activeIds", {"lecture"}}},
                {{"lecture", "\n\n  Keep  proofs short.\n\n"}});
  EXPECT_EQ(styles::build_active_styles_prompt_block(data.path()),
            kHeader + "--- Writing Style Profile: Lecture style (lecture.md) ---\nKeep  proofs short." + kFooter);
}

// No index, a blank text and bytes that are not UTF-8 each give no section, and without a section
// the header and footer are left out too.
TEST_F(PromptBlock, NothingActiveOrNothingReadableGivesTheEmptyText) {
  EXPECT_EQ(styles::build_active_styles_prompt_block(data.path()), "");
  EXPECT_EQ(block_of({" \n\t"}), "");
  write_library(Json{{"profiles", {{{"id", "bin"}}}}, {"activeIds", {"bin"}}},
                {{"bin", std::string("\xff\xfe bytes", 8)}});
  EXPECT_EQ(styles::build_active_styles_prompt_block(data.path()), "");
}

// The excerpts' lengths in bytes, in block order: which styles the budget lets in, and how
// far each is cut.
TEST_F(PromptBlock, BudgetTable) {
  const std::string cjk = "\u6570";  // three bytes
  struct Case {
    std::vector<std::string> texts;
    std::vector<size_t> excerpt_bytes;
  } cases[] = {
      {{std::string(30000, 'a'), "later"}, {24000}},
      {{std::string(23850, 'a'), std::string(500, 'b')}, {23850}},
      {{std::string(23800, 'a'), std::string(500, 'b')}, {23800, 200}},
      {{std::string(23900, 'a'), std::string(50, 'b'), std::string(5000, 'c')}, {23900}},
      {{repeat(cjk, 10000), "after"}, {30000}},
      {{" ", std::string(100, 'x'), "\n"}, {100}},  // a blank style uses no budget
      {{std::string(1000, 'd'), std::string(1000, 'd')}, {1000, 1000}},
  };
  for (const auto& c : cases) {
    std::string block = block_of(c.texts);
    std::vector<size_t> got;
    for (size_t at = block.find("--- Writing Style Profile: "); at != std::string::npos;) {
      // The search starts past the heading's opening dashes and finds those that end its line; the
      // excerpt begins right after that line break.
      size_t start = block.find("---\n", at + 4) + 4;
      size_t next = block.find("\n\n--- Writing Style Profile: ", start);
      // The last excerpt has no heading after it and runs up to the footer.
      size_t end = next == std::string::npos ? block.size() - kFooter.size() : next;
      got.push_back(end - start);
      // Adding 2 steps over the blank line onto the next heading. The npos must be passed on as it
      // is, since adding 2 to it would wrap round to 1 and the loop would never end.
      at = next == std::string::npos ? next : next + 2;
    }
    EXPECT_EQ(got, c.excerpt_bytes) << c.texts.size() << " styles, first of " << c.texts[0].size() << " bytes";
  }
}

TEST_F(PromptBlock, NameFallsBackToTheIdAndRepeatsAreKept) {
  // The id "  Plain " still leads to plain.md, but its name is not found under "plain", and the
  // name 5 is no text, so both headings show the id.
  write_library(Json{{"profiles", {{{"id", "  Plain "}, {"name", "Unused"}}, {{"id", "named"}, {"name", 5}}}},
                     {"activeIds", {"plain", "named", "plain"}}},
                {{"plain", "P"}, {"named", "N"}});
  EXPECT_EQ(styles::build_active_styles_prompt_block(data.path()),
            kHeader +
                "--- Writing Style Profile: plain (plain.md) ---\nP\n\n"
                "--- Writing Style Profile: named (named.md) ---\nN\n\n"
                "--- Writing Style Profile: plain (plain.md) ---\nP" +
                kFooter);
}

}  // namespace
