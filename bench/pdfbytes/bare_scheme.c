/* The window path's physical limit: a bare WebKitGTK view whose one URL scheme hands over a
 * mapped file, and a page that fetches it REPS times with the request the program's page
 * sends (a JSON POST) into an ArrayBuffer. Prints "bytes MS,MS,..." on standard error (the
 * milliseconds from each request to the page holding the whole buffer) and quits.
 *   bench_bare_scheme FILE REPS */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Both are set in main before the page loads and only read by on_request, which GTK's main loop
   runs later. file_path points into argv, which outlives that loop. */
static const char *file_path;
static int reps;

/* Takes no ownership of bytes. The stream holds its own reference to them and the response one to
   the stream, so the local references can go at once although WebKit may still be reading. */
static void answer(WebKitURISchemeRequest *request, GBytes *bytes, const char *type) {
  GInputStream *stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse *response = webkit_uri_scheme_response_new(stream, (gint64)g_bytes_get_size(bytes));
  webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

/* Any path but "/file" gets the page, /index.html included. */
static void on_request(WebKitURISchemeRequest *request, gpointer data) {
  const char *path = webkit_uri_scheme_request_get_path(request);
  if (strcmp(path, "/file") == 0) {
    GError *error = NULL;
    GMappedFile *mapped = g_mapped_file_new(file_path, FALSE, &error);
    if (!mapped) {
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    /* The bytes keep the mapping alive, so it stays until WebKit has dropped the last reference,
       after this function has returned. */
    GBytes *bytes = g_mapped_file_get_bytes(mapped);
    g_mapped_file_unref(mapped);
    answer(request, bytes, "application/octet-stream");
    g_bytes_unref(bytes);
    return;
  }
  /* Each fetch is awaited before the next starts, so the times never overlap. An entry is
     milliseconds, a colon and the length received, such as "12.3:1048576", which lets a short read
     be noticed. With reps 0 the page posts an empty text at once. */
  char *page = g_strdup_printf(
      "<!DOCTYPE html><html><head><script type=\"module\">\n"
      "const times = [];\n"
      "for (let i = 0; i < %d; i++) {\n"
      "  const t0 = performance.now();\n"
      "  const res = await fetch('/file', { method: 'POST', headers: { 'content-type': 'application/json' },"
      " body: JSON.stringify({ path: 'x' }) });\n"
      "  const buf = new Uint8Array(await res.arrayBuffer());\n"
      "  times.push((performance.now() - t0).toFixed(1) + ':' + buf.length);\n"
      "}\n"
      "webkit.messageHandlers.probe.postMessage(times.join(','));\n"
      "</script></head><body>bare</body></html>", reps);
  /* The bytes take over the page's memory and free it, so there is no g_free here. */
  GBytes *bytes = g_bytes_new_take(page, strlen(page));
  answer(request, bytes, "text/html");
  g_bytes_unref(bytes);
}

static void on_message(WebKitUserContentManager *m, WebKitJavascriptResult *result, gpointer data) {
  char *text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  fprintf(stderr, "bytes %s\n", text);
  fflush(stderr);
  g_free(text);
  gtk_main_quit();
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: bench_bare_scheme FILE REPS\n");
    return 2;
  }
  file_path = argv[1];
  reps = atoi(argv[2]);
  gtk_init(&argc, &argv);
  WebKitWebContext *context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bench", on_request, NULL, NULL);
  WebKitUserContentManager *content = webkit_user_content_manager_new();
  /* Connected before the handler is registered, so no message can arrive unheard. "probe" must be
     the same here, in the registration and in the page's script. */
  g_signal_connect(content, "script-message-received::probe", G_CALLBACK(on_message), NULL);
  webkit_user_content_manager_register_script_message_handler(content, "probe");
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  /* The context and the content manager can be set only at construction. With the default context
     the view would not know the "bench" scheme. */
  GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, NULL));
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
