// Edit proposals and share modes through the dispatcher.
#include "core/documents.hpp"
#include "core/ids.hpp"
#include "latex_test_util.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace testing_support;
using namespace latex_test;
namespace fs = std::filesystem;

namespace {

// Sends proposal and share-mode tool calls for a test project, then compares the answers with the
// JSON stores the calls leave in the data folder. `submit` names main.tex unless the test gives a
// relPath, and the id in its answer is what a later review call needs. Both stores are keyed by
// the PDF's path key, which lets tests reach into a record, edit it on disk and see how the next
// call reads it. The last test sends the same kinds of request through the host, in two batches
// over one data folder, so the second batch works on what the first one stored.
struct Proposals : Project {
  Json submit(Json args) {
    if (!args.contains("relPath")) args["relPath"] = "main.tex";
    return call("submit_edit_proposal", args);
  }
};

// Searches the whole serialized answer, so the key is found at any depth, and inside a text value
// too.
bool mentions_content(const Json& j) { return j.dump().find("proposedContent") != std::string::npos; }

}  // namespace

TEST(SubmitEditProposal, RecordDefaultsAndAnswer) {
  Proposals p;
  // The content keeps its outer spaces, as the hash and the stored text show below, while the note
  // is trimmed. An author that is blank after trimming counts as none and gets the default name.
  Json r = p.submit({{"proposedContent", " new text "}, {"note", "  why  "}, {"author", "   "}});
  // Stops the test on an error answer, because the lookups below go into a proposal record that
  // such an answer does not carry.
  ASSERT_FALSE(r.contains("isError")) << r.dump();
  const Json& prop = r["structuredContent"]["proposal"];
  EXPECT_EQ(r["content"][0]["text"], "Submitted proposal " + prop["id"].get<std::string>() + ".");
  // regex_match has to cover the whole id, so nothing may stand before the prefix or after the six
  // hex digits.
  EXPECT_TRUE(std::regex_match(prop["id"].get<std::string>(), std::regex("prop_[0-9]+_[0-9a-f]{6}")));
  EXPECT_EQ(prop["author"], "Collaborator");
  EXPECT_EQ(prop["note"], "why");
  EXPECT_EQ(prop["status"], "pending");
  // No baseContent was sent, so the base is the text main.tex has on disk.
  EXPECT_EQ(prop["baseHash"], state::sha16_hex(kArticle));
  EXPECT_EQ(prop["proposedHash"], state::sha16_hex(" new text "));
  // The whole four-line article replaced by one line.
  EXPECT_EQ(prop["diffText"].get<std::string>().rfind("@@ -1,4 +1,1 @@\n-\\documentclass{article}\n", 0), 0u);
  // The new text has no line break at its end and still counts as one added line.
  EXPECT_EQ(prop["addedLines"], 1);
  EXPECT_EQ(prop["removedLines"], 4);
  // The key is absent until a review happens; the accept test below finds a number there.
  EXPECT_FALSE(prop.contains("reviewedAt"));
  EXPECT_EQ(r["structuredContent"]["pendingCount"], 1);
  // Answers describe a proposal without carrying its text. The text is kept only in the stored
  // record, where a later accept can take it from.
  EXPECT_FALSE(mentions_content(r));
  // Stored with the text, under the PDF's key.
  Json stored = state::load_json_dict(p.data / "proposals.json")[state::path_key(p.pdf)][0];
  EXPECT_EQ(stored["proposedContent"], " new text ");

  // A baseContent in the call takes the place of the file's text for the base hash, even though
  // the two differ here. The author is trimmed.
  Json named = p.submit({{"proposedContent", "x"}, {"author", " Ada "}, {"baseContent", "given base"}});
  EXPECT_EQ(named["structuredContent"]["proposal"]["author"], "Ada");
  EXPECT_EQ(named["structuredContent"]["proposal"]["baseHash"], state::sha16_hex("given base"));
  // An empty baseContent counts as not given, so the hash falls back to the file's text. An author
  // that is not a string is not refused; it becomes the default name.
  Json empty_base = p.submit({{"proposedContent", "x"}, {"baseContent", ""}, {"author", 3}});
  EXPECT_EQ(empty_base["structuredContent"]["proposal"]["baseHash"], state::sha16_hex(kArticle));
  EXPECT_EQ(empty_base["structuredContent"]["proposal"]["author"], "Collaborator");
}

TEST(SubmitEditProposal, Refusals) {
  Proposals p;
  // A well-formed path to a file that does not exist is refused, so a proposal cannot introduce a
  // new file at submission.
  EXPECT_EQ(p.submit({{"relPath", "new.tex"}})["structuredContent"]["error"], "File not found: new.tex");
  EXPECT_EQ(p.submit({{"relPath", "../x.tex"}})["structuredContent"]["error"], "Invalid relative path.");
  EXPECT_EQ(p.call("submit_edit_proposal", {{"relPath", "main.tex"}}, p.root / "gone.pdf")["structuredContent"]["error"],
            "Invalid PDF path.");
  // The store file appears with the first accepted submission, so its absence shows that none of
  // the three refusals wrote anything.
  EXPECT_FALSE(fs::exists(p.data / "proposals.json"));
}

TEST(SubmitEditProposal, CapOfThirtyPerPdf) {
  Proposals p;
  write_file(p.root / "second.pdf", "");
  // Submitted before all the others, this is the oldest record in the store. A cap counted over
  // all PDFs would drop it first, and the last check would fail.
  p.call("submit_edit_proposal", {{"relPath", "main.tex"}, {"proposedContent", "other pdf"}}, p.root / "second.pdf");
  std::vector<std::string> ids;
  // The texts run from "0" to "30", which is 31 submissions and one over the cap. The first id
  // must therefore go and the last must stay.
  for (int i = 0; i < 31; ++i) ids.push_back(p.submit({{"proposedContent", std::to_string(i)}})["structuredContent"]["proposal"]["id"]);
  Json listed = p.call("list_edit_proposals", Json::object());
  // Both figures are 30 because nothing has been reviewed; the dropped proposal is counted in
  // neither.
  EXPECT_EQ(listed["content"][0]["text"], "30 proposal(s) (30 pending).");
  std::set<std::string> kept;
  for (const auto& r : listed["structuredContent"]["proposals"]) kept.insert(r["id"]);
  EXPECT_FALSE(kept.count(ids[0]));
  EXPECT_TRUE(kept.count(ids[30]));
  EXPECT_FALSE(mentions_content(listed));
  EXPECT_EQ(p.call("list_edit_proposals", Json::object(), p.root / "second.pdf")["structuredContent"]["pendingCount"], 1);
}

TEST(ReviewEditProposal, AcceptSnapshotsWritesAndRecompiles) {
  Proposals p;
  // The proposed text is the article plus one LaTeX comment line, so it differs from the file and
  // still compiles.
  std::string proposed = std::string(kArticle) + "% accepted\n";
  std::string id = p.submit({{"proposedContent", proposed}})["structuredContent"]["proposal"]["id"];
  // The action is trimmed and lowercased before it is compared, and the answer gives it back as
  // plain "accept". No recompile argument is sent, and a compile result still comes back, so
  // compiling is the default.
  Json r = p.call("review_edit_proposal", {{"proposalId", id}, {"action", "  ACCEPT "}});
  ASSERT_FALSE(r.contains("isError")) << r.dump();
  EXPECT_EQ(r["content"][0]["text"], "Proposal " + id + " accepted.");
  const Json& sc = r["structuredContent"];
  EXPECT_EQ(sc["action"], "accept");
  EXPECT_EQ(sc["proposalId"], id);
  EXPECT_EQ(sc["relPath"], "main.tex");
  // The only proposal has left the pending state, yet it stays in the list with its new status and
  // a review time.
  EXPECT_EQ(sc["pendingCount"], 0);
  EXPECT_EQ(sc["proposals"][0]["status"], "accepted");
  EXPECT_TRUE(sc["proposals"][0]["reviewedAt"].is_number());
  EXPECT_EQ(sc["compileResult"]["ok"], true);
  EXPECT_FALSE(mentions_content(r));
  EXPECT_EQ(read_file(p.root / "main.tex"), proposed);
  Json snaps = p.call("list_tex_snapshots", Json::object())["structuredContent"]["snapshots"];
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_EQ(snaps[0]["reason"], "before_proposal");
  // The hash is that of the article, not of the proposed text: the snapshot was taken from the
  // file before it was overwritten.
  EXPECT_EQ(snaps[0]["hash"], state::sha16_hex(kArticle));

  // Reviewed again as reject: the status changes, the file stays as accepted.
  Json again = p.call("review_edit_proposal", {{"proposalId", id}, {"action", "reject"}});
  EXPECT_EQ(again["content"][0]["text"], "Proposal " + id + " rejected.");
  EXPECT_EQ(again["structuredContent"]["proposals"][0]["status"], "rejected");
  // A rejection compiles nothing. Reading a missing key through a non-const Json also gives null,
  // so this holds for a null result and for an absent one.
  EXPECT_TRUE(again["structuredContent"]["compileResult"].is_null());
  EXPECT_EQ(read_file(p.root / "main.tex"), proposed);
}

TEST(ReviewEditProposal, RejectAndQuietAccept) {
  Proposals p;
  write_file(p.root / "ch/a.tex", "old");
  // Two proposals wait on the same file, so rejecting one must leave the other pending. The count
  // of 1 below checks that.
  std::string rejected = p.submit({{"relPath", "ch/a.tex"}, {"proposedContent", "no"}})["structuredContent"]["proposal"]["id"];
  std::string quiet = p.submit({{"relPath", "ch/a.tex"}, {"proposedContent", "yes"}})["structuredContent"]["proposal"]["id"];
  Json r = p.call("review_edit_proposal", {{"proposalId", rejected}, {"action", "reject"}});
  EXPECT_TRUE(r["structuredContent"]["compileResult"].is_null());
  EXPECT_EQ(read_file(p.root / "ch/a.tex"), "old");
  // Snapshots protect text that is about to be replaced, and a rejection replaces nothing.
  EXPECT_EQ(p.snapshots(), 0u);
  EXPECT_EQ(r["structuredContent"]["pendingCount"], 1);

  // The file was deleted meanwhile: accepting recreates it and takes no snapshot.
  fs::remove_all(p.root / "ch");
  // The whole folder is gone, so the accept has to create "ch" again before it can write the file.
  // There is no old text to keep, hence still no snapshot.
  Json a = p.call("review_edit_proposal", {{"proposalId", quiet}, {"action", "accept"}, {"recompile", false}});
  ASSERT_FALSE(a.contains("isError")) << a.dump();
  EXPECT_TRUE(a["structuredContent"]["compileResult"].is_null());
  EXPECT_EQ(read_file(p.root / "ch/a.tex"), "yes");
  EXPECT_EQ(p.snapshots(), 0u);
}

TEST(ReviewEditProposal, Refusals) {
  Proposals p;
  std::string id = p.submit({{"proposedContent", "x"}})["structuredContent"]["proposal"]["id"];
  // Each row pairs arguments with the exact error. The second row is wrong in both fields and gets
  // the action's message, so the action is checked before the id is looked up. A missing
  // proposalId reads as an empty string, which is why the last message ends right after the colon
  // and space.
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {{{"proposalId", id}, {"action", "accepted"}}, "Invalid action; must be accept or reject."},
      {{{"proposalId", "nope"}, {"action", "maybe"}}, "Invalid action; must be accept or reject."},
      {{{"proposalId", id}}, "Invalid action; must be accept or reject."},
      {{{"proposalId", "nope"}, {"action", "reject"}}, "Proposal not found: nope"},
      {{{"action", "reject"}}, "Proposal not found: "},
  };
  for (const auto& c : cases) {
    Json r = p.call("review_edit_proposal", c.args);
    EXPECT_EQ(r["isError"], true);
    // Compares the whole object, so no other key may stand beside the error.
    EXPECT_EQ(r["structuredContent"], (Json{{"error", c.error}})) << c.args.dump();
  }
  // A stored path that no longer passes the rules leaves the status alone.
  Json doc = state::load_json_dict(p.data / "proposals.json");
  // The path is changed in the store itself, since a submission with such a path is refused. This
  // shows that accepting checks the path again and does not rely on the check made at submission.
  doc[state::path_key(p.pdf)][0]["relPath"] = "../outside.tex";
  state::save_json_atomic(p.data / "proposals.json", doc);
  EXPECT_EQ(p.call("review_edit_proposal", {{"proposalId", id}, {"action", "accept"}})["structuredContent"]["error"],
            "Invalid relative path.");
  // Still pending: the status may change only once the path has passed, or a failed accept would
  // be recorded as done.
  EXPECT_EQ(p.call("list_edit_proposals", Json::object())["structuredContent"]["pendingCount"], 1);
  EXPECT_FALSE(fs::exists(p.dir / "outside.tex"));
}

TEST(ShareModes, SetGetAndDefaults) {
  Proposals p;
  write_file(p.root / "other.pdf", "");
  auto set = [&](Json args, const fs::path& pdf = {}) { return p.call("set_share_permissions", args, pdf); };
  auto get = [&](const fs::path& pdf = {}) { return p.call("get_share_permissions", Json::object(), pdf); };

  // Nothing has been stored yet, so this is the default mode.
  EXPECT_EQ(get()["content"][0]["text"], "Share mode: readonly");
  Json r = set({{"mode", "  Edit "}});
  EXPECT_EQ(r["content"][0]["text"], "Share mode set to edit.");
  EXPECT_EQ(r["structuredContent"], (Json{{"mode", "edit"}}));
  EXPECT_EQ(get()["structuredContent"]["mode"], "edit");
  // The mode belongs to one PDF: setting it for the first leaves the second at its default, and
  // the next two lines check the other direction.
  EXPECT_EQ(get(p.root / "other.pdf")["structuredContent"]["mode"], "readonly");
  EXPECT_EQ(set({{"mode", "comment"}}, p.root / "other.pdf")["structuredContent"]["mode"], "comment");
  EXPECT_EQ(get()["structuredContent"]["mode"], "edit");

  Json bad = set({{"mode", " Owner "}});
  EXPECT_EQ(bad["isError"], true);
  // The message quotes the value as it was sent, with its capital and its spaces. Of the two
  // spaces after the colon, one belongs to the message and one to the input.
  EXPECT_EQ(bad["structuredContent"]["error"], "Invalid share mode:  Owner ");
  EXPECT_EQ(get()["structuredContent"]["mode"], "edit");
  // Only an unknown string is an error. A mode that is not a string, or is left out, sets
  // readonly, and since the stored mode was "edit" until here, the answer cannot be the old value.
  EXPECT_EQ(set({{"mode", 3}})["structuredContent"]["mode"], "readonly");
  EXPECT_EQ(set(Json::object())["structuredContent"]["mode"], "readonly");

  // A stored value in another case reads as readonly; a PDF that does not exist is fine.
  Json doc = state::load_json_dict(p.data / "share_permissions.json");
  // Setting a mode lowercases it, but reading compares the stored value exactly, so this spelling
  // matches no mode and falls back to the default.
  doc[state::path_key(p.pdf)] = "Propose";
  state::save_json_atomic(p.data / "share_permissions.json", doc);
  EXPECT_EQ(get()["structuredContent"]["mode"], "readonly");
  EXPECT_EQ(set({{"mode", "propose"}}, p.root / "future.pdf")["structuredContent"]["mode"], "propose");
  // The PDF may be missing from disk, but a path has to be given: an empty one and an absent one
  // are both refused.
  EXPECT_EQ(call_tool(p.st, "get_share_permissions", {{"path", ""}})["structuredContent"]["error"], "Invalid PDF path.");
  EXPECT_EQ(call_tool(p.st, "set_share_permissions", {{"mode", "edit"}})["structuredContent"]["error"], "Invalid PDF path.");
}

TEST(HistoryToolsThroughTheHost, SaveRestoreProposeAndShare) {
  TempDir data, dir;
  fs::path pdf = dir / "main.pdf";
  write_file(dir / "main.tex", kArticle);
  write_file(pdf, "");
  std::string p = pdf.string();
  std::string edited = std::string(kArticle) + "% edited\n";
  // The order of the requests matters. The write takes the snapshot that the second request lists,
  // and the last request reports the mode and the proposal left by the two before it.
  auto run = run_host_batch(
      data.path(),
      {
          tool_request("write_tex_file", {{"path", p}, {"relPath", "main.tex"}, {"content", edited}}),
          tool_request("list_tex_snapshots", {{"path", p}, {"relPath", "main.tex"}}),
          tool_request("submit_edit_proposal", {{"path", p}, {"relPath", "main.tex"}, {"proposedContent", "x"}}),
          tool_request("set_share_permissions", {{"path", p}, {"mode", "propose"}}),
          tool_request("list_tex_files", {{"path", p}}),
      });
  // The answers are read by position below, so their number has to be right first.
  ASSERT_EQ(run.answers.size(), 5u) << run.stderr_text;
  EXPECT_EQ(run.answers[0]["ok"]["structuredContent"]["saved"], true);
  Json snaps = run.answers[1]["ok"]["structuredContent"]["snapshots"];
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_EQ(run.answers[4]["ok"]["structuredContent"]["shareMode"], "propose");
  EXPECT_EQ(run.answers[4]["ok"]["structuredContent"]["pendingProposalsCount"], 1);

  std::string prop = run.answers[2]["ok"]["structuredContent"]["proposal"]["id"];
  // These requests need ids from the first batch's answers, so they go in a second batch. It runs
  // on the same data folder, where the snapshot and the proposal were stored.
  auto second = run_host_batch(
      data.path(), {
                       tool_request("restore_tex_snapshot", {{"path", p}, {"snapshotId", snaps[0]["id"]}}),
                       tool_request("review_edit_proposal", {{"path", p}, {"proposalId", prop}, {"action", "reject"}}),
                   });
  ASSERT_EQ(second.answers.size(), 2u);
  EXPECT_EQ(second.answers[0]["ok"]["structuredContent"]["compileResult"]["ok"], true);
  // The first batch left the edited text in the file; the restore puts the original article back.
  EXPECT_EQ(read_file(dir / "main.tex"), kArticle);
  EXPECT_EQ(second.answers[1]["ok"]["structuredContent"]["pendingCount"], 0);
}
