// Native file dialogs behind one small interface: the window's GTK dialogs in the
// program, answers read from a file in the test host.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dots: "pdf", "tex"
};

struct DialogRequest {
  std::string title;
  std::vector<FileFilter> filters;
  std::optional<std::filesystem::path> start_dir;
  std::string default_name;  // save dialogs only
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Each answers the chosen path, or nothing when the user cancelled.
  virtual std::optional<std::filesystem::path> open_file(const DialogRequest& request) = 0;
  virtual std::optional<std::filesystem::path> pick_folder(const DialogRequest& request) = 0;
  virtual std::optional<std::filesystem::path> save_file(const DialogRequest& request) = 0;
};

// Dialogs that always cancel: for states that have no window (the self-test).
std::shared_ptr<Dialogs> no_dialogs();

// Answers taken in order from a file, one a line: a path, or "cancel". When the answers
// run out every dialog cancels. Every request is remembered for tests to inspect.
class ScriptedDialogs : public Dialogs {
 public:
  explicit ScriptedDialogs(std::vector<std::string> answers);
  static std::shared_ptr<ScriptedDialogs> from_file(const std::filesystem::path& file);

  std::optional<std::filesystem::path> open_file(const DialogRequest& request) override;
  std::optional<std::filesystem::path> pick_folder(const DialogRequest& request) override;
  std::optional<std::filesystem::path> save_file(const DialogRequest& request) override;

  std::vector<DialogRequest> requests() const;

 private:
  std::optional<std::filesystem::path> next(const DialogRequest& request);
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform
