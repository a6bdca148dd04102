// The built-in window operations the page may call through its window object.
#include "core/json.hpp"
#include "shell/shell_gtk.hpp"

namespace shell {

std::string run_window_operation(ShellContext& ctx, const std::string& operation, const std::string& args_json) {
  GtkWindow* w = ctx.window;
  state::Json answer = nullptr;
  if (!w) return "null";
  auto args = state::parse_json(args_json);
  if (auto done = close_question_operation(ctx, operation, args ? *args : state::Json::object())) return *done;
  if (operation == "minimize") {
    gtk_window_iconify(w);
  } else if (operation == "maximize") {
    gtk_window_maximize(w);
  } else if (operation == "unmaximize") {
    gtk_window_unmaximize(w);
  } else if (operation == "toggle_maximize") {
    if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
    else gtk_window_maximize(w);
  } else if (operation == "is_maximized") {
    answer = static_cast<bool>(gtk_window_is_maximized(w));
  } else if (operation == "close") {
    gtk_window_close(w);
  } else if (operation == "start_dragging") {
    // The press that asked for the drag is already over in the page; the pointer is where it is.
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
  } else if (operation == "set_title") {
    const state::Json* title = args ? state::json_get(*args, "title") : nullptr;
    if (title && title->is_string()) gtk_window_set_title(w, title->get_ref<const std::string&>().c_str());
  }
  return state::dump_compact(answer);
}

}  // namespace shell
