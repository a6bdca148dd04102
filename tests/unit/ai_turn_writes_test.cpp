// Settling what an agent did to a project: its edits kept with a snapshot of each earlier
// text (direct mode), or put back (propose mode), on small projects made at test time.
#include "ai/project_record.hpp"
#include "ai/turn_writes.hpp"
#include "latex/snapshots.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

using namespace testing_support;

namespace {

std::string ch(int i) { return "ch" + std::to_string(100 + i) + ".tex"; }

// The texts of `rel`'s snapshots under `pdf`, newest first.
std::vector<std::string> snapshot_texts(state::AppState& st, const fs::path& data, const fs::path& pdf,
                                        const std::string& rel) {
  std::vector<std::string> texts;
  for (const Json& s : latex::list_snapshots(st, pdf, rel))
    texts.push_back(read_file(data / "snapshots" / (s["id"].get<std::string>() + ".txt")));
  return texts;
}

}  // namespace

// Propose mode writes the author's earlier text back. When that write fails (here a file
// size limit the earlier, longer text is over) the file still holds what stood there, kept
// in a snapshot, and the notice says the earlier text could not be kept either.
TEST(SettleAgentEdits, APutBackThatCannotBeWrittenLeavesWhatStandsThere) {
  TempDir data, p;
  auto st = make_state(data.path());
  const std::string original(200000, 'a');
  write_file(p / "main.tex", original);
  ai::ProjectRecord before = ai::record_project(p.path());
  write_file(p / "main.tex", "agent");
  ai::AgentEdits edits = ai::compare_with_disk(before, p.path());
  ASSERT_EQ(edits.changed.size(), 1u);

  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit small{100000, old.rlim_max};  // the agent's text fits, the original does not
  ::setrlimit(RLIMIT_FSIZE, &small);
  ai::SettledAgentEdits settled = ai::settle_agent_edits(*st, p / "main.pdf", p.path(), edits, true);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);

  ASSERT_EQ(settled.notices.size(), 1u);
  EXPECT_EQ(settled.notices[0].rfind("Could not put back main.tex: ", 0), 0u) << settled.notices[0];
  EXPECT_NE(settled.notices[0].find("could not be kept in a snapshot either"), std::string::npos) << settled.notices[0];
  ASSERT_TRUE(fs::exists(p / "main.tex")) << "main.tex is gone";
  EXPECT_EQ(read_file(p / "main.tex"), "agent");
  EXPECT_EQ(snapshot_texts(*st, data.path(), p / "main.pdf", "main.tex"), std::vector<std::string>{"agent"});
}

// A put-back replaces a file or a link in one step: what stood there is never missing.
TEST(SettleAgentEdits, PutBackReplacesFilesAndLinksInPlace) {
  TempDir data, p, outside;
  auto st = make_state(data.path());
  write_file(outside / "x.tex", "outside");
  write_file(p / "main.tex", "main before");
  write_file(p / "linked.tex", "file before");
  fs::create_symlink(outside / "x.tex", p / "was_link.tex");
  ai::ProjectRecord before = ai::record_project(p.path());
  write_file(p / "main.tex", "main by the agent");
  fs::remove(p / "linked.tex");
  fs::create_symlink(outside / "x.tex", p / "linked.tex");  // a file swapped for a link
  fs::remove(p / "was_link.tex");
  write_file(p / "was_link.tex", "a file where a link was");
  ai::AgentEdits edits = ai::compare_with_disk(before, p.path());

  ai::SettledAgentEdits settled = ai::settle_agent_edits(*st, p / "main.pdf", p.path(), edits, true);
  EXPECT_TRUE(settled.notices.empty()) << settled.notices[0];
  EXPECT_EQ(read_file(p / "main.tex"), "main before");
  EXPECT_FALSE(fs::is_symlink(p / "linked.tex"));
  EXPECT_EQ(read_file(p / "linked.tex"), "file before");
  ASSERT_TRUE(fs::is_symlink(p / "was_link.tex"));
  EXPECT_EQ(fs::read_symlink(p / "was_link.tex"), outside / "x.tex");
  EXPECT_EQ(read_file(outside / "x.tex"), "outside");
  EXPECT_EQ(snapshot_texts(*st, data.path(), p / "main.pdf", "was_link.tex"),
            std::vector<std::string>{"a file where a link was"});
  for (const auto& e : fs::directory_iterator(p.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp_"), std::string::npos) << e.path();
}

// One turn or clone may replace more files than the store's cap of snapshots per PDF: each
// file's earlier text is kept all the same, and what older history the cap drops is never
// a file's newest snapshot.
TEST(SettleAgentEdits, AnAgentThatChangesMoreFilesThanTheCapKeepsEachEarlierText) {
  TempDir data, p;
  auto st = make_state(data.path());
  const fs::path pdf = p / "main.pdf";
  for (int i = 0; i < 60; ++i)  // older history: 60 snapshots of one file
    ASSERT_TRUE(latex::save_snapshot(*st, pdf, "main.tex", "main v" + std::to_string(i), "before_edit", "host", 0));
  for (int i = 0; i < 100; ++i) write_file(p / ch(i), "before " + std::to_string(i));
  ai::ProjectRecord before = ai::record_project(p.path());
  for (int i = 0; i < 100; ++i) write_file(p / ch(i), "after");
  ai::AgentEdits edits = ai::compare_with_disk(before, p.path());
  ASSERT_EQ(edits.changed.size(), 100u);

  ai::SettledAgentEdits settled = ai::settle_agent_edits(*st, pdf, p.path(), edits, false);
  EXPECT_TRUE(settled.notices.empty()) << settled.notices[0];
  EXPECT_EQ(settled.listed.size(), 100u);
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(snapshot_texts(*st, data.path(), pdf, ch(i)), std::vector<std::string>{"before " + std::to_string(i)})
        << ch(i);
  EXPECT_EQ(snapshot_texts(*st, data.path(), pdf, "main.tex"), std::vector<std::string>{"main v59"});

  // The next save trims the older history back, never a file's only snapshot.
  ASSERT_TRUE(latex::save_snapshot(*st, pdf, "main.tex", "main v60", "before_edit", "host", 0));
  EXPECT_EQ(snapshot_texts(*st, data.path(), pdf, "main.tex"), std::vector<std::string>{"main v60"});
  EXPECT_EQ(snapshot_texts(*st, data.path(), pdf, ch(0)), std::vector<std::string>{"before 0"});
}
