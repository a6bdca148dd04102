// The window's file dialogs. Commands run on the command thread; GTK only on its own, so
// each dialog is handed to the GTK main loop and the command thread waits for the answer.
#include "platform/dialog_patterns.hpp"
#include "platform/dialogs_gtk.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <future>

namespace platform {
namespace {

// Lives on the stack of show(), which blocks until answer is set; that wait keeps both this struct
// and the borrowed request valid on the GTK thread.
struct DialogCall {
  GtkFileChooserAction action;
  const DialogRequest* request;
  std::promise<std::optional<std::filesystem::path>> answer;
};

// The parent for a dialog: the active window if there is one, else the last visible one in the
// list, else null, which leaves the dialog without a parent.
GtkWindow* active_window() {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = windows; l; l = l->next)
    if (gtk_widget_get_visible(GTK_WIDGET(l->data)) && GTK_IS_WINDOW(l->data)) {
      found = GTK_WINDOW(l->data);
      if (gtk_window_is_active(found)) break;
    }
  // Frees only the list; the windows in it belong to GTK.
  g_list_free(windows);
  return found;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // GTK's patterns match case exactly; Windows users' files are often upper case.
    for (const std::string& ext : f.extensions)
      gtk_file_filter_add_pattern(filter, any_case_extension_glob(ext).c_str());
    // The chooser takes ownership of the new filter, so nothing is released here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Must run on the GTK thread. It has to reach set_value on every way out, or the thread waiting in
// show() would hang.
gboolean run_dialog(gpointer data) {
  auto* call = static_cast<DialogCall*>(data);
  const DialogRequest& req = *call->request;
  const char* accept = call->action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Save"
                       : call->action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "_Select"
                                                                               : "_Open";
  GtkWidget* dialog = gtk_file_chooser_dialog_new(req.title.c_str(), active_window(), call->action, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  add_filters(chooser, req.filters);
  if (req.start_dir) gtk_file_chooser_set_current_folder(chooser, req.start_dir->c_str());
  if (call->action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!req.default_name.empty()) gtk_file_chooser_set_current_name(chooser, req.default_name.c_str());
  }
  std::optional<std::filesystem::path> chosen;
  // Runs a nested main loop, so the window keeps drawing while the dialog is open.
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    // The name is null when the selection has no local path; that counts as a cancel.
    if (char* name = gtk_file_chooser_get_filename(chooser)) {
      chosen = std::filesystem::path(name);
      g_free(name);
    }
  }
  gtk_widget_destroy(dialog);
  // Nothing may touch call after this: the waiting thread may return and end its life.
  call->answer.set_value(std::move(chosen));
  // A callback given to g_main_context_invoke is called again until it returns this.
  return G_SOURCE_REMOVE;
}

class GtkDialogs : public Dialogs {
 public:
  std::optional<std::filesystem::path> open_file(const DialogRequest& r) override {
    return show(GTK_FILE_CHOOSER_ACTION_OPEN, r);
  }
  std::optional<std::filesystem::path> pick_folder(const DialogRequest& r) override {
    return show(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, r);
  }
  std::optional<std::filesystem::path> save_file(const DialogRequest& r) override {
    return show(GTK_FILE_CHOOSER_ACTION_SAVE, r);
  }

 private:
  static std::optional<std::filesystem::path> show(GtkFileChooserAction action, const DialogRequest& r) {
    DialogCall call{action, &r, {}};
    // The future is taken before the hand-over, while this thread alone holds the call.
    auto answer = call.answer.get_future();
    // Queuing from the GTK thread and then waiting would deadlock, since the loop that should run
    // the dialog would be the one blocked.
    if (g_main_context_is_owner(g_main_context_default())) {
      run_dialog(&call);  // already on the GTK thread
    } else {
      g_main_context_invoke(nullptr, &run_dialog, &call);
    }
    return answer.get();
  }
};

}  // namespace

std::shared_ptr<Dialogs> gtk_dialogs() { return std::make_shared<GtkDialogs>(); }

}  // namespace platform
