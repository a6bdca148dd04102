// ostrivane-host: the back end without a window, for tests, benchmarks and outside checks.
//   --data-dir DIR --batch       one JSON request a line on stdin, one answer a line on stdout
//   --data-dir DIR --port N      HTTP on 127.0.0.1: POST /invoke/NAME, assets elsewhere
//   --dialog-answers FILE        native dialogs answer from FILE, one path or "cancel" a line
//   [TARGET]                     the start-up target, accepted as the program accepts it
#include "app/command_queue.hpp"
#include "app/startup.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"
#include "platform/dialogs.hpp"

#ifdef OSTRI_HOST_HTTP
#include <httplib.h>
#endif
#ifdef OSTRI_HAVE_ASSETS
#include "shell/asset_server.hpp"
#endif

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

using state::Json;

class HostShell : public app::ShellHooks {
 public:
  std::string restart() override {
    std::fflush(stdout);
    std::_Exit(0);
  }
};

int usage() {
  std::fputs("usage: ostrivane-host --data-dir DIR (--batch | --port N) [--dialog-answers FILE] [TARGET]\n", stderr);
  return 2;
}

Json answer_line(app::CommandReply r) {
  switch (r.kind) {
    case app::CommandReply::Kind::Value:
      return Json{{"ok", std::move(r.value)}};
    case app::CommandReply::Kind::Bytes:
      return Json{{"bytes_b64", state::base64_encode(r.bytes)}};
    case app::CommandReply::Kind::Failure:
      return Json{{"err", r.error}};
  }
  return Json{{"err", "unknown reply"}};
}

int run_batch(app::CommandQueue& queue) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (state::trim_ascii(line).empty()) continue;
    auto request = state::parse_json(line);
    Json out;
    if (!request || !request->is_object() || !(*request)["cmd"].is_string()) {
      out = Json{{"err", "bad request line: expected {\"cmd\": NAME, \"args\": {...}}"}};
    } else {
      const Json* args = state::json_get(*request, "args");
      out = answer_line(queue.call((*request)["cmd"].get<std::string>(), args ? *args : Json::object()));
    }
    std::string text = state::dump_compact(out);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  return 0;
}

#ifdef OSTRI_HOST_HTTP
int run_http(app::CommandQueue& queue, int port) {
  httplib::Server server;
  // Invokes wait in the command queue while holding a worker; enough workers that a page's
  // polling behind a slow compile never starves its asset requests.
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  server.Post(R"(/invoke/([A-Za-z0-9_\-]+))", [&](const httplib::Request& req, httplib::Response& res) {
    Json args = Json::object();
    if (!state::trim_ascii(req.body).empty()) {
      auto parsed = state::parse_json(req.body);
      if (!parsed) {
        res.status = 400;
        res.set_content("request body is not JSON", "text/plain");
        return;
      }
      args = std::move(*parsed);
    }
    app::CommandReply r = queue.call(req.matches[1], std::move(args));
    switch (r.kind) {
      case app::CommandReply::Kind::Value:
        res.set_content(state::dump_compact(r.value), "application/json");
        break;
      case app::CommandReply::Kind::Bytes:
        res.set_content(r.bytes, "application/octet-stream");
        break;
      case app::CommandReply::Kind::Failure:
        res.status = 400;
        res.set_content(r.error, "text/plain");
        break;
    }
  });
#ifdef OSTRI_HAVE_ASSETS
  shell::mount_host_assets(server);
#endif
  int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound < 0) {
    std::fprintf(stderr, "ostrivane-host: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  std::printf("listening on http://127.0.0.1:%d\n", bound);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<std::string> data_dir, dialog_answers;
  std::optional<int> port;
  bool batch = false;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 < args.size()) return args[++i];
      return std::nullopt;
    };
    if (a == "--data-dir" || a == "--data_dir")
      data_dir = value();
    else if (a == "--dialog-answers")
      dialog_answers = value();
    else if (a == "--batch")
      batch = true;
    else if (a == "--port") {
      auto v = value();
      if (!v) return usage();
      int n = -1;
      auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
      if (ec != std::errc() || end != v->data() + v->size() || n < 0 || n > 65535) return usage();
      port = n;
    } else
      rest.push_back(a);
  }
  if (!data_dir || batch == port.has_value()) return usage();

  app::StartupOptions opts = app::parse_command_line(rest);
  std::shared_ptr<platform::Dialogs> dialogs =
      dialog_answers ? std::shared_ptr<platform::Dialogs>(platform::ScriptedDialogs::from_file(*dialog_answers))
                     : platform::no_dialogs();
  auto st = state::AppState::create(*data_dir, opts.initial_target, dialogs);
  st->ignored_target.set(opts.ignored_target);
  HostShell shell;
  app::CommandQueue queue(st, shell);
  if (batch) return run_batch(queue);
#ifdef OSTRI_HOST_HTTP
  return run_http(queue, *port);
#else
  std::fputs("ostrivane-host: built without HTTP support\n", stderr);
  return 2;
#endif
}
