/* The baseline: a bare WebKitGTK window loading a page of one toolbar whose script reports
 * its first drawn frame, as the program's start-up probe does. Prints its time origin and
 * paint moment ("startup phases {...}") and "first paint" on standard error and quits. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <stdio.h>

static void on_message(WebKitUserContentManager *m, WebKitJavascriptResult *r, gpointer data) {
  char *phases = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
  fprintf(stderr, "startup phases %s\nfirst paint\n", phases ? phases : "{}");
  g_free(phases);
  fflush(stderr);
  gtk_main_quit();
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  WebKitUserContentManager *content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::probe", G_CALLBACK(on_message), NULL);
  webkit_user_content_manager_register_script_message_handler(content, "probe");
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1380, 880);
  GtkWidget *view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
      "<!DOCTYPE html><html><head></head><body><div id=\"mainToolbar\" style=\"height:40px\">toolbar</div>"
      "<script>requestAnimationFrame(() => setTimeout(() => webkit.messageHandlers.probe.postMessage("
      "JSON.stringify({ origin: performance.timeOrigin, paint: performance.now() })), 0))</script>"
      "</body></html>", NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
