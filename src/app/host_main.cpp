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
#include "platform/standard_output.hpp"

#ifdef OSTRI_HOST_HTTP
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
    app::end_running_work();
    std::fflush(nullptr);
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
    case app::CommandReply::Kind::Bytes: {
      auto bytes = app::drain(*r.bytes);
      if (!bytes) return Json{{"err", bytes.error()}};
      return Json{{"bytes_b64", state::base64_encode(*bytes)}};
    }
    case app::CommandReply::Kind::Failure:
      return Json{{"err", r.error}};
  }
  return Json{{"err", "unknown reply"}};
}

int run_batch(app::CommandQueue& queue, std::FILE* answers) {
  // Standard input is read only here: unsynchronised, a line is one read, not a call a byte.
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (state::trim_ascii(line).empty()) continue;
    auto request = state::parse_json_checked(line);
    Json out;
    if (!request && request.error() == state::kJsonTooDeep) {
      out = Json{{"err", "bad request line: " + request.error()}};
    } else if (!request || !request->is_object() || !(*request)["cmd"].is_string()) {
      out = Json{{"err", "bad request line: expected {\"cmd\": NAME, \"args\": {...}}"}};
    } else {
      const Json* args = state::json_get(*request, "args");
      out = answer_line(queue.call((*request)["cmd"].get<std::string>(), args ? *args : Json::object()));
    }
    std::string text = state::dump_compact(out);
    std::fwrite(text.data(), 1, text.size(), answers);
    std::fputc('\n', answers);
    std::fflush(answers);
  }
  return 0;
}

#ifdef OSTRI_HOST_HTTP
// Another page the browser shows, on any port, must not reach the commands: only JSON posts
// whose Origin, when sent, is this host's own. A cross-origin JSON post needs a CORS
// preflight that is never granted, and forms and no-cors fetches cannot send JSON.
bool invoke_allowed(const httplib::Request& req, int port) {
  std::string type = req.get_header_value("Content-Type");
  type = state::ascii_lower(state::trim_ascii(std::string_view(type).substr(0, type.find(';'))));
  if (type != "application/json") return false;
  if (!req.has_header("Origin")) return true;
  std::string origin = req.get_header_value("Origin");
  std::string suffix = ":" + std::to_string(port);
  return origin == "http://127.0.0.1" + suffix || origin == "http://localhost" + suffix;
}

int run_http(app::CommandQueue& queue, int port, std::FILE* answers) {
  httplib::Server server;
  // Invokes wait in the command queue while holding a worker; enough workers that a page's
  // polling behind a slow compile never starves its asset requests.
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound < 0) {
    std::fprintf(stderr, "ostrivane-host: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  server.Post(R"(/invoke/([A-Za-z0-9_\-]+))", [&queue, bound](const httplib::Request& req, httplib::Response& res) {
    if (!invoke_allowed(req, bound)) {
      res.status = 403;
      shell::set_uncompressed_content(res, "commands are served only as JSON posts from this host's own pages",
                                      "text/plain");
      return;
    }
    auto args = app::command_args_from_body(req.body);
    if (!args) {
      res.status = 400;
      shell::set_uncompressed_content(res, args.error(), "text/plain");
      return;
    }
    app::CommandReply r = queue.call(req.matches[1], std::move(*args));
    switch (r.kind) {
      case app::CommandReply::Kind::Value:
        shell::set_uncompressed_content(res, state::dump_compact(r.value), "application/json");
        break;
      case app::CommandReply::Kind::Bytes:
        shell::set_streamed_content(res, std::move(r.bytes), "application/octet-stream");
        break;
      case app::CommandReply::Kind::Failure:
        res.status = 400;
        shell::set_uncompressed_content(res, std::move(r.error), "text/plain");
        break;
    }
  });
#ifdef OSTRI_HAVE_ASSETS
  shell::mount_host_assets(server);
#endif
  std::fprintf(answers, "listening on http://127.0.0.1:%d\n", bound);
  std::fflush(answers);
  return server.listen_after_bind() ? 0 : 1;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  app::end_work_on_termination_signals();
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
  // Claimed before any thread starts: a library's diagnostics never land among the answers.
  std::FILE* answers = platform::claim_standard_output();

  app::StartupOptions opts = app::parse_command_line(rest);
  std::shared_ptr<platform::Dialogs> dialogs =
      dialog_answers ? std::shared_ptr<platform::Dialogs>(platform::ScriptedDialogs::from_file(*dialog_answers))
                     : platform::no_dialogs();
  auto st = state::AppState::create(*data_dir, opts.initial_target, dialogs);
  st->ignored_target.set(opts.ignored_target);
  HostShell shell;
  app::CommandQueue queue(st, shell);
  if (batch) return run_batch(queue, answers);
#ifdef OSTRI_HOST_HTTP
  return run_http(queue, *port, answers);
#else
  std::fputs("ostrivane-host: built without HTTP support\n", stderr);
  return 2;
#endif
}
