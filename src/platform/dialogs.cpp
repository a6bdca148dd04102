/*
 * Implements the dialog interface without a window, in two ways: one cancels every request, the
 * other plays back a prepared list. The scripted kind sends all three dialog types through next(),
 * so they draw on one shared sequence of answers, and a mutex guards that sequence and the request
 * log.
 */
#include "platform/dialogs.hpp"

#include <fstream>
#include <mutex>

namespace platform {
namespace {

class CancellingDialogs : public Dialogs {
 public:
  std::optional<std::filesystem::path> open_file(const DialogRequest&) override { return std::nullopt; }
  std::optional<std::filesystem::path> pick_folder(const DialogRequest&) override { return std::nullopt; }
  std::optional<std::filesystem::path> save_file(const DialogRequest&) override { return std::nullopt; }
};

}  // namespace

std::shared_ptr<Dialogs> no_dialogs() { return std::make_shared<CancellingDialogs>(); }

struct ScriptedDialogs::Impl {
  std::mutex mutex;
  std::vector<std::string> answers;
  size_t next = 0;
  std::vector<DialogRequest> requests;
};

ScriptedDialogs::ScriptedDialogs(std::vector<std::string> answers) : impl_(std::make_shared<Impl>()) {
  impl_->answers = std::move(answers);
}

// A file that cannot be opened yields no answers, so every dialog then cancels. Blank lines are
// kept, and each uses up one turn.
std::shared_ptr<ScriptedDialogs> ScriptedDialogs::from_file(const std::filesystem::path& file) {
  std::vector<std::string> answers;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    // getline leaves the '\r' of a CRLF file, which would otherwise end up in the path or spoil
    // the match with "cancel".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    answers.push_back(line);
  }
  return std::make_shared<ScriptedDialogs>(std::move(answers));
}

std::optional<std::filesystem::path> ScriptedDialogs::next(const DialogRequest& request) {
  std::lock_guard<std::mutex> g(impl_->mutex);
  // Logged before the answers are looked at, so requests made after they run out are recorded too.
  impl_->requests.push_back(request);
  if (impl_->next >= impl_->answers.size()) return std::nullopt;
  const std::string& answer = impl_->answers[impl_->next++];
  if (answer == "cancel" || answer.empty()) return std::nullopt;
  return std::filesystem::path(answer);
}

std::optional<std::filesystem::path> ScriptedDialogs::open_file(const DialogRequest& r) { return next(r); }
std::optional<std::filesystem::path> ScriptedDialogs::pick_folder(const DialogRequest& r) { return next(r); }
std::optional<std::filesystem::path> ScriptedDialogs::save_file(const DialogRequest& r) { return next(r); }

std::vector<DialogRequest> ScriptedDialogs::requests() const {
  // Returns a copy made under the lock, so the caller can walk it while dialogs go on.
  std::lock_guard<std::mutex> g(impl_->mutex);
  return impl_->requests;
}

}  // namespace platform
