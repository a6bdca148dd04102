// Styles entering and leaving the library: the import (by path and through the dialog,
// also through the test host's scripted dialogs), the export, the project copy, and the
// mirror of an edited project copy through write_tex_file.
#include "styles_fixture.hpp"

#include <gtest/gtest.h>

using namespace styles_test;
using testing_support::call_tool;
using testing_support::read_file;
using testing_support::run_host_batch;
using testing_support::TempDir;
using testing_support::tool_request;
using testing_support::write_file;

namespace {

struct Copies : ::testing::Test, HomeAndData {
  TempDir files;
  std::shared_ptr<platform::ScriptedDialogs> dialogs;
  state::SharedState st;

  void answers(std::vector<std::string> lines) {
    dialogs = std::make_shared<platform::ScriptedDialogs>(std::move(lines));
    st = testing_support::make_state(data.path(), std::nullopt, dialogs);
  }
  void SetUp() override { answers({}); }

  Json sc(std::string_view tool, const Json& args) { return call_tool(st, tool, args)["structuredContent"]; }
  Json import(const Json& args) { return sc("import_writing_style_dialog", args); }
  std::string error(std::string_view tool, const Json& args) {
    Json answer = call_tool(st, tool, args);
    EXPECT_EQ(answer["isError"], true) << answer.dump();
    EXPECT_FALSE(answer.contains("content"));
    return answer["structuredContent"].value("error", "");
  }
  Json save(const std::string& id, const std::string& content) {
    return sc("save_writing_style", {{"id", id}, {"name", id}, {"content", content}});
  }
};

TEST_F(Copies, ImportingASkillFileNamesItAfterItsFolder) {
  fs::path skill = write_file(files / "Academic/Skill.MD", "intro\n# Academic Rules\n\n" + kStart + "\nsynced\n" + kEnd + "\n");
  Json first = import({{"skillPath", skill.string()}});
  EXPECT_EQ(first["imported"], true);
  EXPECT_EQ(first["profile"]["id"], "academic");
  EXPECT_EQ(first["profile"]["name"], "Academic Rules");
  EXPECT_EQ(first["profile"]["sourceDesc"], "Imported from " + state::path_key(skill));
  EXPECT_EQ(first["profile"]["active"], true);
  EXPECT_EQ(first["content"], "intro\n# Academic Rules\n");  // the managed block left behind
  EXPECT_EQ(read_file(style_file("academic")), "intro\n# Academic Rules\n");
  EXPECT_EQ(first["activeIds"], (Json{"academic"}));
  EXPECT_TRUE(dialogs->requests().empty());
  EXPECT_NE(read_file(claude_md()).find("### Academic Rules (`academic.md`)"), std::string::npos);

  // The second import of it never replaces the first.
  Json second = import({{"skillPath", "file://" + skill.string()}});
  EXPECT_EQ(second["profile"]["id"], "academic-rules");
  EXPECT_EQ(index()["activeIds"], (Json{"academic", "academic-rules"}));
}

TEST_F(Copies, ImportNamesTable) {
  struct Case {
    std::string rel, text, id, name, content;
  } cases[] = {
      {"my notes.md", "no heading here", "my-notes", "my notes", "no heading here\n"},
      {"x/skill.md", "# T", "x", "T", "# T\n"},
      {"plain.txt", "  text  \n", "plain", "plain", "text\n"},
      {"block.markdown", kStart + "\nonly\n" + kEnd, "block", "block", kStart + "\nonly\n" + kEnd + "\n"},
  };
  for (const auto& c : cases) {
    fs::path file = write_file(files / c.rel, c.text);
    Json got = import({{"skillPath", file.string()}});
    EXPECT_EQ(got["profile"]["id"], c.id) << c.rel;
    EXPECT_EQ(got["profile"]["name"], c.name) << c.rel;
    EXPECT_EQ(got["content"], c.content) << c.rel;
  }
}

TEST_F(Copies, ImportFailuresAddNothing) {
  fs::path blank = write_file(files / "blank.md", " \n\n\t ");
  fs::path latin1 = write_file(files / "latin1.md", "R\xe8gles");
  EXPECT_EQ(error("import_writing_style_dialog", {{"skillPath", blank.string()}}), "Selected Markdown file is empty.");
  EXPECT_EQ(error("import_writing_style_dialog", {{"skillPath", latin1.string()}}),
            "Failed reading " + latin1.string() + ": stream did not contain valid UTF-8");
  EXPECT_FALSE(fs::exists(lib() / "index.json"));
}

TEST_F(Copies, AnUnusablePathOpensTheDialog) {
  fs::path key = write_file(files / "id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----");
  fs::path json = write_file(files / "settings.json", "{}");
  std::vector<std::string> skill_paths = {"", (files / "missing.md").string(), files.path().string(), key.string(),
                                          json.string()};
  answers(std::vector<std::string>(skill_paths.size(), "cancel"));
  for (const std::string& p : skill_paths) {
    Json args = p.empty() ? Json::object() : Json{{"skillPath", p}};
    EXPECT_EQ(call_tool(st, "import_writing_style_dialog", args), (Json{{"structuredContent", {{"cancelled", true}}}}))
        << p;
  }
  auto requests = dialogs->requests();
  ASSERT_EQ(requests.size(), skill_paths.size());
  EXPECT_EQ(requests[0].title, "Import Writing Style Markdown (.md) \u2014 Tavrin");
  ASSERT_EQ(requests[0].filters.size(), 1u);
  EXPECT_EQ(requests[0].filters[0].name, "Markdown / Skill");
  EXPECT_EQ(requests[0].filters[0].extensions, (std::vector<std::string>{"md", "markdown", "txt"}));
  EXPECT_FALSE(requests[0].start_dir);
  EXPECT_EQ(call_tool(st, "list_writing_styles")["structuredContent"]["profiles"], Json::array());
}

TEST_F(Copies, ImportAndExportThroughTheHostsScriptedDialogs) {
  fs::path chosen = write_file(files / "Picked Style.txt", "# Picked\nrule one\n");
  fs::path out = files / "exported.md";
  fs::path answers_file = write_file(files / "answers.txt", chosen.string() + "\ncancel\n" + out.string() + "\n");
  auto run = run_host_batch(data.path(),
                            {tool_request("import_writing_style_dialog"), tool_request("import_writing_style_dialog"),
                             tool_request("export_writing_style_dialog", {{"id", "picked"}, {"content", ""}})},
                            {"--dialog-answers", answers_file.string()});
  ASSERT_EQ(run.answers.size(), 3u) << run.stderr_text;
  const Json& imported = run.answers[0]["ok"]["structuredContent"];
  EXPECT_EQ(imported["profile"]["id"], "picked");  // the stem is no id: made from the title
  EXPECT_EQ(imported["profile"]["name"], "Picked");
  EXPECT_EQ(run.answers[1]["ok"], (Json{{"structuredContent", {{"cancelled", true}}}}));
  EXPECT_EQ(run.answers[2]["ok"],
            (Json{{"structuredContent", {{"exported", true}, {"savedPath", state::path_key(out)}}}}));
  EXPECT_EQ(read_file(out), "# Picked\nrule one\n");
  // The host's sync wrote into the home folder of this test, not the user's.
  EXPECT_TRUE(fs::exists(claude_md()));
}

TEST_F(Copies, ExportProposesASafeFileName) {
  save("style-id", "text");
  struct Case {
    Json name;
    std::string proposed;
  } cases[] = {
      {"a/b:c", "a_b_c.md"},
      {"  \"*<>?\\|  ", "_______.md"},
      {std::string(70, 'n'), std::string(60, 'n') + ".md"},
      {std::string(59, 'n') + " x", std::string(59, 'n') + ".md"},
      {"   ", "writing-style.md"},
      {nullptr, "style-id.md"},
      {7, "style-id.md"},
  };
  answers(std::vector<std::string>(std::size(cases), "cancel"));
  for (const auto& c : cases) {
    Json args = {{"id", "style-id"}};
    if (!c.name.is_null()) args["name"] = c.name;
    EXPECT_EQ(sc("export_writing_style_dialog", args), (Json{{"cancelled", true}}));
  }
  auto requests = dialogs->requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i].default_name, cases[i].proposed) << i;
  EXPECT_EQ(requests[0].title, "Export Writing Style Markdown (.md) \u2014 Tavrin");
  EXPECT_EQ(requests[0].filters[0].name, "Markdown");
  EXPECT_EQ(requests[0].filters[0].extensions, (std::vector<std::string>{"md"}));
}

TEST_F(Copies, ExportContentAndFailures) {
  save("lib", "library text");
  fs::path out = files / "out.md";
  answers({out.string()});
  EXPECT_EQ(sc("export_writing_style_dialog", {{"id", "x"}, {"content", "\n  page text \n"}}),
            (Json{{"exported", true}, {"savedPath", state::path_key(out)}}));
  EXPECT_EQ(read_file(out), "page text\n");
  EXPECT_EQ(error("export_writing_style_dialog", {{"id", "bad id"}, {"content", " "}}), "No style selected to export.");
  EXPECT_EQ(error("export_writing_style_dialog", {{"id", "absent"}}), "Style content is empty.");
  write_file(files / "no", "a file, not a folder");
  answers({(files / "no/x.md").string()});
  EXPECT_FALSE(error("export_writing_style_dialog", {{"id", "lib"}}).empty());
}

struct ProjectCopies : Copies {
  TempDir project;
  fs::path tex, pdf;
  void SetUp() override {
    Copies::SetUp();
    tex = write_file(project / "main.tex", "\\documentclass{article}\n");
    pdf = write_file(project / "main.pdf", "%PDF-1.4\n");
    save("proofs", "# Proofs\n\nShort.");
  }
  Json write_tex(const std::string& rel, const std::string& content, const std::string& author = "host") {
    return call_tool(st, "write_tex_file",
                     {{"path", tex.string()}, {"relPath", rel}, {"content", content}, {"createNew", true},
                      {"author", author}});
  }
};

TEST_F(ProjectCopies, CopyGoesIntoTheProjectsStylesFolder) {
  Json beside = sc("sync_style_to_project_editor", {{"id", " PROOFS "}, {"path", tex.string()}});
  const fs::path copy = project / "styles/proofs.md";
  EXPECT_EQ(beside, (Json{{"synced", true}, {"relPath", "styles/proofs.md"}, {"absPath", state::path_key(copy)}}));
  EXPECT_EQ(read_file(copy), read_file(style_file("proofs")));

  TempDir folder;
  Json in_folder = sc("sync_style_to_project_editor", {{"id", "proofs"}, {"path", folder.path().string()}});
  EXPECT_EQ(in_folder["absPath"], state::path_key(folder / "styles/proofs.md"));

  // A deleted path falls back to the open PDF's project.
  st->current_pdf.set(state::path_key(pdf));
  write_file(copy, "stale");
  Json fallback = sc("sync_style_to_project_editor", {{"id", "proofs"}, {"path", (project / "gone.pdf").string()}});
  EXPECT_EQ(fallback["absPath"], state::path_key(copy));
  EXPECT_EQ(read_file(copy), "# Proofs\n\nShort.\n");
}

TEST_F(ProjectCopies, CopyFailures) {
  EXPECT_EQ(error("sync_style_to_project_editor", {{"id", "a b"}, {"path", tex.string()}}), "Select a style profile first.");
  EXPECT_EQ(error("sync_style_to_project_editor", {{"id", "absent"}, {"path", tex.string()}}),
            "Style Markdown file not found.");
  EXPECT_EQ(error("sync_style_to_project_editor", {{"id", "proofs"}, {"path", (project / "gone").string()}}),
            "请先打开一个 LaTeX 项目或 PDF，才能在中间代码栏打开编辑。");
  EXPECT_FALSE(fs::exists(project / "styles"));

  // A `styles` link of the project leads outside it: the copy is refused.
  TempDir outside;
  fs::create_symlink(outside.path(), project / "styles");
  EXPECT_FALSE(error("sync_style_to_project_editor", {{"id", "proofs"}, {"path", tex.string()}}).empty());
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST_F(ProjectCopies, SavingTheCopyInTheEditorMirrorsIntoTheLibrary) {
  sc("set_active_writing_styles", {{"activeIds", {"proofs"}}});
  const double before = index()["profiles"][0]["updatedAt"];
  Json answer = write_tex("styles/PROOFS.md", "# Proofs\n\nEdited in the editor, no final newline");
  ASSERT_EQ(answer["structuredContent"]["saved"], true) << answer.dump();
  EXPECT_EQ(read_file(style_file("proofs")), "# Proofs\n\nEdited in the editor, no final newline");
  EXPECT_GT(index()["profiles"][0]["updatedAt"].get<double>(), before);
  EXPECT_EQ(index()["profiles"][0]["name"], "proofs");
  EXPECT_NE(read_file(claude_md()).find("Edited in the editor"), std::string::npos);
}

TEST_F(ProjectCopies, OtherSavesNeverReachTheLibrary) {
  const std::string library_text = read_file(style_file("proofs"));
  const Json library_index = index();
  struct Case {
    std::string rel, author;
  } cases[] = {
      {"styles/proofs.md", "collab"},  // a collaborator may not rewrite the user's styles
      {"styles/proofs.md", "guest"},
      {"styles/proofs.md", " Guest "},
      {"styles/sub/proofs.md", "host"},
      {"styles/proofs.MD", "host"},
      {"Styles/proofs.md", "host"},
      {"styles/new-one.md", "host"},  // a file that names no library style is not added
      {"notes/proofs.md", "host"},
  };
  for (const auto& c : cases) {
    Json answer = write_tex(c.rel, "peer text", c.author);
    EXPECT_EQ(answer["structuredContent"]["saved"], true) << c.rel << " " << answer.dump();
    EXPECT_EQ(read_file(style_file("proofs")), library_text) << c.rel << " by " << c.author;
  }
  EXPECT_EQ(index(), library_index);
  EXPECT_FALSE(fs::exists(style_file("new-one")));
}

}  // namespace
