#include "platform/dialogs_gtk.hpp"

#include "platform/dialog_patterns.hpp"

#include <gtk/gtk.h>

#include <condition_variable>
#include <mutex>

namespace platform {
namespace {

namespace fs = std::filesystem;

struct PendingDialog {
  const DialogRequest* request;
  GtkFileChooserAction action;
  GtkWindow* parent;
  std::optional<fs::path> answer;
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
};

gboolean run_on_gtk_thread(gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  const DialogRequest& request = *pending->request;
  const char* accept = pending->action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Save" : "_Open";
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(request.title.c_str(), pending->parent, pending->action, accept, "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  for (const FileFilter& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions) {
      gtk_file_filter_add_pattern(filter, any_case_extension_glob(ext).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the filter
  }
  if (request.start_dir) gtk_file_chooser_set_current_folder(chooser, request.start_dir->c_str());
  if (pending->action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!request.default_name.empty()) gtk_file_chooser_set_current_name(chooser, request.default_name.c_str());
  }

  std::optional<fs::path> answer;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
      answer = fs::path(name);
      g_free(name);
    }
  }
  g_object_unref(dialog);

  std::lock_guard<std::mutex> lock(pending->mutex);
  pending->answer = std::move(answer);
  pending->done = true;
  pending->cv.notify_all();
  return G_SOURCE_REMOVE;
}

class GtkDialogs : public Dialogs {
 public:
  explicit GtkDialogs(std::function<void*()> parent) : parent_(std::move(parent)) {}

  std::optional<fs::path> open_file(const DialogRequest& r) override { return run(r, GTK_FILE_CHOOSER_ACTION_OPEN); }
  std::optional<fs::path> pick_folder(const DialogRequest& r) override {
    return run(r, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  }
  std::optional<fs::path> save_file(const DialogRequest& r) override { return run(r, GTK_FILE_CHOOSER_ACTION_SAVE); }

 private:
  std::optional<fs::path> run(const DialogRequest& request, GtkFileChooserAction action) {
    PendingDialog pending{&request, action, static_cast<GtkWindow*>(parent_ ? parent_() : nullptr), {}, {}, {}};
    // Runs at once when this thread owns the main context, else on the GTK thread.
    g_main_context_invoke(nullptr, &run_on_gtk_thread, &pending);
    std::unique_lock<std::mutex> lock(pending.mutex);
    pending.cv.wait(lock, [&] { return pending.done; });
    return std::move(pending.answer);
  }

  std::function<void*()> parent_;
};

}  // namespace

std::shared_ptr<Dialogs> gtk_dialogs(std::function<void*()> parent_window) {
  return std::make_shared<GtkDialogs>(std::move(parent_window));
}

}  // namespace platform
