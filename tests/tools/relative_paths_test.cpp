// Relative file and folder paths given to the tools, through the dispatcher, from a working
// folder that holds what they name: every tool refuses them with a clear error and nothing
// in the working folder is read into an answer, written or created.
#include "app/dispatcher.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>

using namespace testing_support;
using state::Json;

namespace {

// Every file and folder below `folder` with its bytes ("" for a folder).
std::map<std::string, std::string> tree_of(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    std::string rel = e.path().lexically_relative(folder).string();
    out[rel] = e.is_regular_file() ? read_file(e.path()) : "";
  }
  return out;
}

// The process's working folder for one scope.
class InFolder {
 public:
  explicit InFolder(const fs::path& folder) : saved_(fs::current_path()) { fs::current_path(folder); }
  ~InFolder() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

const char* const kDoc = "\\documentclass{article}\n\\begin{document}\nStart folder.\n\\end{document}\n";

}  // namespace

TEST(RelativePaths, EveryToolThatTakesAPathRefusesOneThatIsNotAbsolute) {
  TempDir data, start;
  // What the relative paths name, in the folder the program runs in.
  write_file(start / "x.pdf", "%PDF-1.4\n%%EOF\n");
  write_file(start / "main.tex", kDoc);
  write_file(start / "proj/main.pdf", "%PDF-1.4\n%%EOF\n");
  write_file(start / "proj/main.tex", kDoc);
  write_file(start / "style.md", "# Style\n");
  fs::create_directories(start / "ftp:/example.invalid");
  write_file(start / "ftp:/example.invalid/main.pdf", "%PDF-1.4\n%%EOF\n");
  const auto before = tree_of(start.path());
  state::SharedState st = make_state(data.path());
  InFolder in_start(start.path());

  struct Case {
    const char* tool;
    Json args;
    const char* key;  // the argument the refusal names
  } cases[] = {
      {"open_pdf", {{"path", "x.pdf"}}, "path"},
      {"open_pdf", {{"path", "ftp:/example.invalid/main.pdf"}}, "path"},
      {"open_pdf", {{"path", "file://proj/main.pdf"}}, "path"},
      {"stat_pdf", {{"path", "x.pdf"}}, "path"},
      {"read_pdf_chunk", {{"path", "x.pdf"}}, "path"},
      {"list_pdfs", {{"root", "."}}, "root"},
      {"save_annotation", {{"path", "x.pdf"}, {"page", 1}, {"quote", "q"}, {"comment", "c"}}, "path"},
      {"list_annotations", {{"path", "x.pdf"}}, "path"},
      {"clear_annotations", {{"path", "x.pdf"}}, "path"},
      {"delete_annotation", {{"path", "x.pdf"}, {"id", "ann_1"}}, "path"},
      {"mark_annotations_sent", {{"path", "x.pdf"}}, "path"},
      {"open_local_folder", {{"folderPath", "proj"}}, "folderPath"},
      {"refresh_workspace_folder", {{"path", "proj"}}, "path"},
      {"open_local_tex_path", {{"absPath", "main.tex"}}, "absPath"},
      {"get_workspace_state", {{"path", "proj"}}, "path"},
      {"compile_latex", {{"path", "proj/main.pdf"}}, "path"},
      {"list_tex_files", {{"path", "proj/main.pdf"}}, "path"},
      {"read_tex_file", {{"path", "proj/main.pdf"}, {"relPath", "main.tex"}}, "path"},
      {"write_tex_file", {{"path", "proj/main.pdf"}, {"relPath", "new.tex"}, {"content", "x"}, {"createNew", true}}, "path"},
      {"list_tex_snapshots", {{"path", "proj/main.pdf"}}, "path"},
      {"submit_edit_proposal", {{"path", "proj/main.pdf"}, {"relPath", "main.tex"}, {"proposedContent", "x"}}, "path"},
      {"set_share_permissions", {{"path", "proj/main.pdf"}, {"mode", "edit"}}, "path"},
      {"synctex_forward", {{"path", "proj/main.pdf"}, {"relPath", "main.tex"}, {"line", 2}}, "path"},
      {"create_ai_chat_thread", {{"workspaceRoot", "."}}, "workspaceRoot"},
      {"create_ai_chat_thread", {{"path", "proj/main.pdf"}}, "path"},
      {"list_ai_chat_threads", {{"workspaceRoot", "proj"}}, "workspaceRoot"},
      {"get_ai_chat_history", {{"path", "x.pdf"}}, "path"},
      {"send_ai_chat", {{"workspaceRoot", "."}, {"message", "hi"}}, "workspaceRoot"},
      {"import_writing_style_dialog", {{"skillPath", "style.md"}}, "skillPath"},
      {"sync_style_to_project_editor", {{"path", "proj"}, {"id", "s"}}, "path"},
      {"list_project_sync_manifest", {{"path", "proj/main.pdf"}}, "path"},
      {"read_project_asset", {{"path", "proj/main.pdf"}, {"relPath", "main.tex"}}, "path"},
      {"write_project_asset", {{"path", "proj/main.pdf"}, {"relPath", "new.png"}, {"dataB64", "eA=="}}, "path"},
      {"delete_project_file", {{"path", "proj/main.pdf"}, {"relPath", "main.tex"}}, "path"},
      {"init_collab_project_folder", {{"folderPath", "clone"}, {"textFiles", {{"main.tex", kDoc}}}}, "folderPath"},
      {"init_collab_project_folder", {{"folderPath", "ftp:/example.invalid/main.pdf"}}, "folderPath"},
  };
  for (const auto& c : cases) {
    Json r = call_tool(st, c.tool, c.args);
    std::string given = c.args[c.key].get<std::string>();
    std::string want = std::string(c.key) + " must be an absolute path, not \"" + given + "\"";
    EXPECT_EQ(r.value("isError", false), true) << c.tool << ": " << r.dump().substr(0, 300);
    EXPECT_EQ(r["structuredContent"]["error"], want) << c.tool;
    EXPECT_EQ(r["content"][0]["text"], want) << c.tool;
  }
  EXPECT_EQ(tree_of(start.path()), before) << "nothing was written or created in the working folder";
  EXPECT_FALSE(st->current_pdf.get().has_value());
  EXPECT_FALSE(st->workspace_folder.get().has_value());
}

// What callers rely on keeps working: absolute paths and file:/// addresses, blank or
// missing paths (the open document), and relative paths where they are meant (relPath).
TEST(RelativePaths, AbsolutePathsAddressesAndBlankOnesStillServe) {
  TempDir data, proj;
  write_file(proj / "main.tex", kDoc);
  write_file(proj / "main.pdf", "%PDF-1.4\n%%EOF\n");
  state::SharedState st = make_state(data.path());
  const std::string pdf = (proj / "main.pdf").string();

  Json opened = call_tool(st, "open_pdf", {{"path", "file://" + pdf}});
  EXPECT_EQ(opened["structuredContent"]["path"], state::path_key(proj / "main.pdf")) << opened.dump();
  Json read = call_tool(st, "read_tex_file", {{"path", " " + pdf + " "}, {"relPath", "main.tex"}});
  EXPECT_EQ(read["structuredContent"]["content"], kDoc) << read.dump();
  // A blank path is no path at all, and the tools go on as they did without one.
  Json blank = call_tool(st, "list_annotations", {{"path", "  "}});
  EXPECT_FALSE(blank.contains("isError")) << blank.dump();
  Json threads = call_tool(st, "list_ai_chat_threads", {{"path", ""}, {"workspaceRoot", "  "}});
  EXPECT_EQ(threads["structuredContent"]["noProject"], true) << threads.dump();
  EXPECT_FALSE(threads.contains("isError"));
}
