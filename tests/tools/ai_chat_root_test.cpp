/*
 * Exercises how a chat request settles on a project folder and a target, and how a stored
 * conversation is then picked or created there. The root tests hand JSON arguments to the resolver
 * and compare the root and target it returns, first from the arguments alone, then from the open
 * folder and PDF in the shared state. The later tests go through the chat tools or the chooser and
 * read the files back. Steps within one test share state and files, so the order in
 * ThreadChoiceOrder matters.
 */
#include "ai/chat_root.hpp"
#include "ai/thread_choice.hpp"
#include "ai_chat_test_util.hpp"

using namespace chat_test;

namespace {

// Members initialise in the order declared, after those of ChatFixture, so work and project exist
// by now and sibling must stay above sibling_pdf. The name Paper2 begins with Paper, so a plain
// text prefix test would take it to lie in the project.
struct RootFixture : ChatFixture {
  fs::path sibling = work.path() / "Paper2";
  fs::path sibling_pdf = write_file(sibling / "x.pdf", "%PDF");
  fs::path tex = write_file(project / "sec" / "intro.tex", "\\section{A}");
  fs::path outside_pdf = write_file(work.path() / "elsewhere" / "far.pdf", "%PDF");

  std::optional<std::pair<fs::path, fs::path>> root_of(const Json& args) {
    auto r = ai::resolve_project_chat_root(*st, args);
    if (!r) return std::nullopt;
    return std::pair{r->root, r->target};
  }
};

using Choice = std::optional<std::pair<fs::path, fs::path>>;

TEST_F(RootFixture, ChoiceFromTheArguments) {
  auto pair = [](const fs::path& a, const fs::path& b) { return Choice(std::pair{a, b}); };
  // The given folder is the root as long as the target lies in it: Paper with Paper/paper.pdf
  // gives Paper, but Paper with elsewhere/far.pdf gives elsewhere. With no folder given, a file's
  // own parent is the root, so sec/intro.tex gives sec, not Paper above it. A path of one space
  // counts as blank.
  struct Case {
    const char* what;
    Json args;
    Choice expected;
  } cases[] = {
      {"folder alone", {{"path", ""}, {"workspaceRoot", project.string()}}, pair(project, project)},
      {"PDF inside the folder", {{"path", pdf.string()}, {"workspaceRoot", project.string()}}, pair(project, pdf)},
      {"file:// address", {{"path", "file://" + pdf.string()}, {"workspaceRoot", "file://" + project.string() + "/"}},
       pair(project, pdf)},
      {"PDF outside the folder", {{"path", outside_pdf.string()}, {"workspaceRoot", project.string()}},
       pair(outside_pdf.parent_path(), outside_pdf)},
      {"sibling whose name starts with the folder's", {{"path", sibling_pdf.string()}, {"workspaceRoot", project.string()}},
       pair(sibling, sibling_pdf)},
      {"source file alone", {{"path", tex.string()}, {"workspaceRoot", ""}}, pair(project / "sec", tex)},
      {"folder as path", {{"path", (project / "sec").string()}}, pair(project / "sec", project / "sec")},
      {"PDF alone, spelled with ..", {{"path", (project / "sec" / ".." / "paper.pdf").string()}}, pair(project, pdf)},
      {"workspaceRoot that is a file", {{"workspaceRoot", pdf.string()}}, std::nullopt},
      {"path that does not exist", {{"path", (project / "gone.pdf").string()}}, std::nullopt},
      {"both blank", {{"path", " "}, {"workspaceRoot", ""}}, std::nullopt},
      {"only a number", {{"path", 3}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(root_of(c.args), c.expected) << c.what;
}

TEST_F(RootFixture, WithoutEitherKeyTheOpenFolderAndPdfDecide) {
  struct Case {
    const char* what;
    // nullopt means nothing is open. With both set, a PDF outside the folder outweighs it: Paper
    // open beside elsewhere/far.pdf gives elsewhere as the root.
    std::optional<fs::path> folder, pdf;
    Choice expected;
  } cases[] = {
      {"nothing open", std::nullopt, std::nullopt, std::nullopt},
      {"folder open", project, std::nullopt, Choice(std::pair{project, project})},
      {"folder and a PDF in it", project, pdf, Choice(std::pair{project, pdf})},
      {"folder and a PDF elsewhere", project, outside_pdf, Choice(std::pair{outside_pdf.parent_path(), outside_pdf})},
      {"PDF only", std::nullopt, outside_pdf, Choice(std::pair{outside_pdf.parent_path(), outside_pdf})},
      {"folder that is gone", work.path() / "gone", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Both values are set on each pass, nullopt included, so a folder or PDF from the row before
    // cannot leak into this one.
    st->workspace_folder.set(c.folder ? std::optional<std::string>(c.folder->string()) : std::nullopt);
    st->current_pdf.set(c.pdf ? std::optional<std::string>(c.pdf->string()) : std::nullopt);
    EXPECT_EQ(root_of(Json::object()), c.expected) << c.what;
    // Keys that are present, even blank, never fall back to what is open.
    EXPECT_EQ(root_of(Json{{"path", ""}, {"workspaceRoot", ""}}), std::nullopt) << c.what;
  }
}

TEST(PathInsideDir, ComparesWholeComponents) {
  TempDir d;
  // The test creates none of these paths, so the comparison must cope with paths that do not
  // exist. Paper2/x.pdf shares leading text with Paper but differs as a component, hence false;
  // x/../y counts as y, and a trailing slash changes nothing. A folder is inside itself, but not
  // inside its own subfolder.
  fs::path a = d / "Paper";
  struct Case {
    fs::path path, dir;
    bool inside;
  } cases[] = {
      {a / "main.pdf", a, true},       {a, a, true},
      {a / "x" / ".." / "y", a, true}, {a / "y", a / "", true},
      {d / "Paper2" / "x.pdf", a, false}, {d / "x.pdf", a, false},
      {a, a / "sub", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ai::is_path_inside_dir(c.path, c.dir), c.inside) << c.path << " in " << c.dir;
}

TEST_F(ChatFixture, NoProjectAnswersAndWritesNothing) {
  st->current_pdf.set(pdf.string());  // an open PDF does not count when the keys are present
  const Json args{{"path", ""}, {"workspaceRoot", ""}, {"threadId", "thr_1_aaaaaa"}, {"title", "x"}};
  Json no_project = call_tool(st, "list_ai_chat_threads", args);
  Json s = no_project["structuredContent"];
  EXPECT_EQ(no_project.size(), 1u);
  EXPECT_EQ(s["noProject"], true);
  EXPECT_EQ(s["title"], "AI Chat");
  for (const char* key : {"projectFolder", "projectName", "chatStoragePath", "path", "threadId", "activeThreadId",
                          "agyConversationId"})
    EXPECT_EQ(s[key], "") << key;
  for (const char* key : {"messages", "replyNotes", "threads", "runningThreadIds"}) EXPECT_EQ(s[key], Json::array()) << key;
  EXPECT_EQ(s["job"]["status"], "idle");
  EXPECT_EQ(s["job"]["threadId"], "");
  // Fourteen is noProject, title, seven blank strings, four empty arrays and job, so a key added
  // to the answer fails here until it is checked above.
  EXPECT_EQ(s.size(), 14u);

  const Json error{{"isError", true},
                   {"structuredContent",
                    {{"noProject", true}, {"error", "Please open a PDF or LaTeX project folder first."}}}};
  Json rename_error = error;
  rename_error["structuredContent"]["renamed"] = false;
  rename_error["structuredContent"]["threads"] = Json::array();
  struct Case {
    const char* tool;
    Json answer;
  } cases[] = {
      {"list_ai_chat_threads", no_project},  {"get_ai_chat_history", no_project},
      {"clear_ai_chat", no_project},         {"truncate_ai_thread_from", no_project},
      {"delete_ai_chat_thread", no_project}, {"delete_ai_reply_note", no_project},
      {"mark_ai_reply_notes_sent", no_project}, {"create_ai_chat_thread", error},
      {"add_ai_reply_note", error},          {"rename_ai_chat_thread", rename_error},
  };
  for (const auto& c : cases) EXPECT_EQ(call_tool(st, c.tool, args), c.answer) << c.tool;
  EXPECT_FALSE(fs::exists(project / ".tavrin"));
  // snapshot_tree lists folders with a trailing slash and an empty value, so these entries mean
  // three empty folders and no file; anything written would add a key.
  EXPECT_EQ(snapshot_tree(data.path()), (std::map<std::string, std::string>{
                                            {"annotations/", ""}, {"snapshots/", ""}, {"writing_styles/", ""}}));
}

TEST_F(ChatFixture, FirstReadCreatesTheStoreWithOneActiveConversation) {
  Json s = tool("get_ai_chat_history", on_folder());
  EXPECT_EQ(testing_support::read_file(project / ".tavrin" / ".gitignore"), "*\n");
  std::string id = s["threadId"];
  Json stored = thread(id);
  EXPECT_EQ(stored["title"], "New Chat");
  // A folder request attaches the conversation to the folder itself.
  EXPECT_EQ(stored["pdfPath"], state::path_key(project));
  EXPECT_EQ(stored["pdfName"], "Paper");
  EXPECT_EQ(s["path"], state::path_key(project));
  EXPECT_EQ(index()["activeThreadId"], id);
  EXPECT_EQ(ids_of(index()["threads"]), std::vector<std::string>{id});
  EXPECT_EQ(s["projectFolder"], state::path_key(project));
  EXPECT_EQ(s["projectName"], "Paper");
  EXPECT_EQ(s["chatStoragePath"], state::path_key(chats));
}

TEST_F(ChatFixture, ThreadChoiceOrder) {
  Json a = put_thread("thr_a", {{"updatedAt", 300.0}});
  Json b = put_thread("thr_b", {{"updatedAt", 200.0}});
  Json c = put_thread("thr_c", {{"updatedAt", 100.0}});
  // The lambda holds ai_store_lock for the whole call and drops it on return, before the checks
  // read the files back.
  auto choose = [&](std::optional<std::string> requested) {
    std::lock_guard<std::mutex> lock(st->ai_store_lock);
    return ai::resolve_or_create_thread(st->data_dir, project, pdf, requested);
  };

  // The requested conversation, which becomes active.
  put_index({a, b, c}, "thr_b");
  // The padded id is trimmed before the lookup, and the request wins over both the active thr_b
  // and the more recently updated thr_a.
  EXPECT_EQ(choose(" thr_c ").thread["id"], "thr_c");
  EXPECT_EQ(index()["activeThreadId"], "thr_c");

  // Asking for the active one writes nothing.
  ino_t before = inode_of(chats / "index.json");
  EXPECT_EQ(choose("thr_c").thread["id"], "thr_c");
  EXPECT_EQ(inode_of(chats / "index.json"), before);

  // A deleted, invalid or absent request gives the active one, without a write.
  fs::remove(thread_file("thr_b"));
  // thr_b is still listed in the index though its file is gone, a.b is not accepted as an id, and
  // the last value is no request at all.
  for (std::optional<std::string> req : {std::optional<std::string>("thr_b"), std::optional<std::string>("a.b"),
                                         std::optional<std::string>()})
    EXPECT_EQ(choose(req).thread["id"], "thr_c");
  EXPECT_EQ(inode_of(chats / "index.json"), before);

  // An active id whose file is gone or damaged: the newest listed one that loads.
  Json idx = index();
  idx["activeThreadId"] = "thr_a";
  // An entry whose id is a number goes to the front, so the search has to step over it too. It
  // ends at thr_c, although that one has the oldest updatedAt, 100.
  idx["threads"].insert(idx["threads"].begin(), Json{{"id", 17}});
  write_json(chats / "index.json", idx);
  testing_support::write_file(thread_file("thr_a"), "{damaged");
  ai::ThreadChoice got = choose(std::nullopt);
  EXPECT_EQ(got.thread["id"], "thr_c");  // thr_a damaged, thr_b gone
  EXPECT_EQ(index()["activeThreadId"], "thr_c");
  EXPECT_EQ(got.index, index());
  EXPECT_EQ(testing_support::read_file(thread_file("thr_a")), "{damaged");  // passed over, left in place

  // Nothing loads: a new conversation for the target, saved, listed and active.
  fs::remove(thread_file("thr_c"));
  // The damaged thr_a is still on disk, so now every listed conversation fails to load.
  got = choose(std::nullopt);
  std::string fresh = got.thread["id"];
  EXPECT_EQ(got.thread["title"], "New Chat");
  EXPECT_EQ(got.thread["pdfPath"], state::path_key(pdf));
  EXPECT_EQ(thread(fresh), got.thread);
  EXPECT_EQ(index()["activeThreadId"], fresh);
  EXPECT_EQ(ids_of(index()["threads"])[0], fresh);
}

}  // namespace
