// The program's window: one undecorated GTK window with one web view showing the page of
// the app's own scheme, the page-side API object injected into its main frame, and the
// command thread behind it.
#include "app/command_channel.hpp"
#include "app/startup.hpp"
#include "core/ids.hpp"
#include "core/json.hpp"
#include "platform/browser.hpp"
#include "shell/asset_table.hpp"
#include "shell/font_families.hpp"
#include "shell/identity.hpp"
#include "shell/page_api_script.hpp"
#include "shell/run_shell.hpp"
#include "shell/shell_gtk.hpp"
#include "shell/shell_policy.hpp"
#include "shell/web_profile.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace shell {
namespace {

namespace fs = std::filesystem;

void emit_resized(ShellContext& ctx, int width, int height) {
  std::string js = "window.__SHELL_INTERNALS__ && window.__SHELL_INTERNALS__.emit('resized', {width: " +
                   std::to_string(width) + ", height: " + std::to_string(height) + "});";
  webkit_web_view_evaluate_javascript(ctx.view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto& ctx = *static_cast<ShellContext*>(data);
  if (event->width != ctx.last_width || event->height != ctx.last_height) {
    ctx.last_width = event->width;
    ctx.last_height = event->height;
    emit_resized(ctx, event->width, event->height);
  }
  return FALSE;
}

std::string request_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

void open_outside(const std::string& uri) {
  if (auto err = platform::open_default_browser(uri)) std::fprintf(stderr, "ostrivane: cannot open the browser: %s\n", err->c_str());
}

// The view never leaves the app's origin; web addresses the user follows go to the browser.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string uri = request_uri(action);
  Navigation choice = decide_navigation(uri);
  if (choice == Navigation::Load && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (choice == Navigation::OpenExternal &&
      (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || webkit_navigation_action_is_user_gesture(action)))
    open_outside(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// New windows never open inside the program.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  std::string uri = request_uri(action);
  if (decide_navigation(uri) == Navigation::OpenExternal) open_outside(uri);
  return nullptr;
}

// Everything that is not a web page stays out of the view: no in-view context menu items
// that navigate, no file drops turned into navigations (the policy drops file: anyway).
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  GList* items = webkit_context_menu_get_items(menu);
  for (GList* l = items; l;) {
    GList* next = l->next;
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
      case WEBKIT_CONTEXT_MENU_ACTION_STOP:
        webkit_context_menu_remove(menu, item);
        break;
      default:
        break;
    }
    l = next;
  }
  return FALSE;
}

// Ctrl with the wheel or with plus and minus never zooms the page as a whole.
void keep_zoom(WebKitWebView* view, GParamSpec*, gpointer) {
  if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
}

void set_window_icon(GtkWindow* window) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  for (const char* rel : {"share/icons/hicolor/128x128/apps/com.tavrin.desktop.png", "../icons/128x128.png"}) {
    fs::path icon = exe.parent_path() / rel;
    if (fs::is_regular_file(icon, ec) && gtk_window_set_icon_from_file(window, icon.c_str(), nullptr)) return;
  }
  gtk_window_set_icon_name(window, state::kAppIdentifier);  // the icon theme's, when installed
}

// The page's storage lives in the data folder; the default data folder first takes over
// what its page kept in the one place all data folders shared before.
WebKitWebContext* make_web_context(const state::fs::path& data_dir) {
  WebProfile profile = web_profile_for(data_dir);
  if (auto legacy = legacy_web_profile_dir()) adopt_legacy_profile(data_dir, *legacy, profile);
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", profile.data.c_str(), "base-cache-directory",
                                      profile.cache.c_str(), nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return web_context;
}

// bench/startup measures the time to the interface's first paint by the line this prints:
// the first frame drawn once the page script has booted and the toolbar has its box.
// Only with OSTRI_STARTUP_PROBE set; the page is not told of it otherwise. Before that line
// comes "startup phases {...}": the page's time origin (epoch ms) and the moments, in ms
// after it, when the head's first script ran, the font stacks were trimmed, the HTML was
// parsed, boot began, the first frame and the booted frame began, and the paint was seen.
void add_startup_probe(WebKitUserContentManager* content) {
  if (!g_getenv("OSTRI_STARTUP_PROBE")) return;
  g_signal_connect(content, "script-message-received::ostriStartupProbe",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
                     char* phases = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
                     std::fprintf(stderr, "startup phases %s\nfirst paint\n", phases ? phases : "{}");
                     std::fflush(stderr);
                     g_free(phases);
                   }),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "ostriStartupProbe");
  // The moments are read off the globals the page sets as it starts (kept as plain values).
  const char* probe = R"JS((() => {
  const at = { origin: performance.timeOrigin };
  const mark = (name) => { if (!(name in at)) at[name] = performance.now(); };
  const watch = (key, name, when) => {
    let value;
    Object.defineProperty(globalThis, key, { configurable: true, enumerable: true,
      get: () => value, set: (v) => { value = v; if (when(v)) mark(name); } });
  };
  watch('__TWV_PDF_LOADED__', 'head', () => true);
  watch('__TWV_FONT_HOOKS__', 'fontsTrimmed', () => true);
  watch('__TWV_APP_BOOTED__', 'boot', (v) => v === true);
  const painted = () => requestAnimationFrame(() => setTimeout(() => {
    mark('paint');
    const nav = performance.getEntriesByType('navigation')[0];
    if (nav) at.parsed = nav.domInteractive;
    window.webkit.messageHandlers.ostriStartupProbe.postMessage(JSON.stringify(at));
  }, 0));
  const check = () => {
    mark('firstFrame');
    const bar = document.getElementById('mainToolbar');
    if (globalThis.__TWV_APP_BOOTED__ && bar && bar.getBoundingClientRect().height > 0) {
      mark('bootedFrame');
      painted();
    } else requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
})();)JS";
  WebKitUserScript* script = webkit_user_script_new(probe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// A script run at the start of each of the app's own pages (top frame only).
void add_page_script(WebKitUserContentManager* content, const std::string& script) {
  const char* allow[] = {"tavrin://localhost/*", nullptr};
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
}

WebKitUserContentManager* make_content_manager(const ShellContext& ctx, FontFamilyCheck& fonts) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  add_startup_probe(content);
  add_page_script(content, page_api_script(PageApiOptions{ctx.token, true}));
  // Which of the font stacks' families are installed, for the head's trim (else it asks the
  // engine); the check has had the window's start to run, some 20 ms of its own.
  if (std::string script = fonts.script(std::chrono::milliseconds(30)); !script.empty())
    add_page_script(content, script);
  return content;
}

void build_window(ShellContext& ctx, FontFamilyCheck& fonts) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  ctx.window = GTK_WINDOW(window);
  gtk_window_set_title(ctx.window, state::kProductName);
  gtk_window_set_role(ctx.window, kWindowLabel);
  gtk_window_set_decorated(ctx.window, FALSE);
  gtk_window_set_default_size(ctx.window, kWindowWidth, kWindowHeight);
  GdkGeometry hints{};
  hints.min_width = kWindowMinWidth;
  hints.min_height = kWindowMinHeight;
  gtk_window_set_geometry_hints(ctx.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(ctx.window, GTK_WIN_POS_CENTER);
  // A restart of a maximised window comes back maximised (unmaximising gives the default size).
  if (ctx.start_maximized) gtk_window_maximize(ctx.window);

  WebKitWebContext* web_context = make_web_context(ctx.st->data_dir);
  register_app_scheme(web_context, ctx);
  WebKitUserContentManager* content = make_content_manager(ctx, fonts);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, g_getenv("OSTRI_DEVTOOLS") != nullptr);
  ctx.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                          content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(web_context);

  g_signal_connect(ctx.view, "decide-policy", G_CALLBACK(on_decide_policy), &ctx);
  g_signal_connect(ctx.view, "create", G_CALLBACK(on_create), &ctx);
  g_signal_connect(ctx.view, "context-menu", G_CALLBACK(on_context_menu), &ctx);
  g_signal_connect(ctx.view, "notify::zoom-level", G_CALLBACK(keep_zoom), &ctx);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), &ctx);
  // Whatever is still queued for the window (a second close, a restart, a late answer) finds
  // it gone rather than destroying a freed one; its dialogs go with it.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     auto* ctx = static_cast<ShellContext*>(p);
                     ctx->window = nullptr;
                     ctx->close_dialog = nullptr;
                     gtk_main_quit();
                   }),
                   &ctx);
  connect_close_question(ctx);
  connect_web_process_watch(ctx);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(ctx.view));
  std::string start = std::string(kOrigin) + "/index.html";
  webkit_web_view_load_uri(ctx.view, start.c_str());
  // The icon's file read and decoding (some 25 ms) wait until the page's load is under way.
  set_window_icon(ctx.window);
  gtk_widget_show_all(window);
  gtk_window_present(ctx.window);
  gtk_widget_grab_focus(GTK_WIDGET(ctx.view));
}

}  // namespace

std::string WindowHooks::restart() {
  // A restart that could not start the new instance is refused while the page can still say
  // why; past this check the window goes first (so its storage is flushed), on its own
  // thread, and the new instance starts once it is gone. The page has already asked about
  // unsaved text, so the close question is not put again.
  if (auto why = app::restart_blocker()) return *why;
  ctx_.restart_requested = true;
  g_main_context_invoke(
      nullptr,
      [](gpointer p) -> gboolean {
        auto* ctx = static_cast<ShellContext*>(p);
        if (ctx->window) {
          ctx->maximized_at_restart = gtk_window_is_maximized(ctx->window);
          gtk_widget_destroy(GTK_WIDGET(ctx->window));
        }
        return G_SOURCE_REMOVE;
      },
      &ctx_);
  // The call is never answered: the process ends from the GTK thread.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

int run_shell(state::SharedState st, const std::vector<std::string>& args) {
  g_set_prgname(state::kAppIdentifier);  // the window's class, matched by the desktop entry
  g_set_application_name(state::kProductName);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("ostrivane: cannot open the display\n", stderr);
    return 1;
  }
  // Started once GTK has started (it takes variables out of the environment, which
  // fontconfig reads); it has the window's building, some 150 ms, to finish.
  FontFamilyCheck fonts(embedded_assets());
  ShellContext ctx;
  ctx.st = std::move(st);
  ctx.args = args;
  ctx.start_maximized = app::parse_command_line(args).start_maximized;
  ctx.token = state::uuid_hex_prefix(32);
  ctx.queue = std::make_unique<app::CommandQueue>(ctx.st, ctx.hooks);
  build_window(ctx, fonts);
  gtk_main();
  ctx.window = nullptr;
  ctx.view = nullptr;
  // A compile still running would otherwise hold the queue's threads, or outlive the program.
  app::end_running_work();
  if (ctx.restart_requested) {
    std::string why = app::restart_self(app::restart_arguments(ctx.args, ctx.maximized_at_restart));
    std::fprintf(stderr, "ostrivane: the new instance did not start: %s\n", why.c_str());
    std::fflush(nullptr);
    std::_Exit(0);  // the command thread waits forever on the restart call
  }
  return 0;
}

}  // namespace shell
