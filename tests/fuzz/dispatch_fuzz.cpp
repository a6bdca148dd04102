// The command handler and the tool dispatcher, driven the way the page drives them: a few
// calls per input, each one of the six commands or one of the table's tools with arguments built
// from the keys that tool reads, on a fresh data folder and project. Properties: nothing
// crashes or trips a sanitizer, every tool answer is a well-formed tool-result envelope the
// page can receive, every command answer is a value, bytes or a failure text, every
// background job the input started ends, and nothing outside the run folder changes.
//
// Two input forms:
//   "T\n" then lines "COMMAND BODY": BODY is the request body, handed to
//       command_args_from_body as the test host hands it (seeds are written in this form,
//       from the suites' own requests; @PDF@, @PROJ@, @RUN@, @OUT@, @DATA@ name this run's
//       places, @ID0@..@ID9@ ids earlier answers gave)
//   anything else: structured, read with FuzzedDataProvider (see ArgGrammar)
//
// Nothing is left out: dialogs always cancel, restart_app is answered by the shell seam the
// suites use (it refuses), the console and URL opener are the tests' fakes, every network
// call meets a refused loopback port, the keyring has no bus, and the TeX engines are the
// fake engine (real synctex).
#include "app/command_channel.hpp"
#include "app/dispatcher.hpp"
#include "arg_grammar.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"
#include "fuzz_env.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using fuzz_support::ArgGrammar;
using fuzz_support::FuzzEnv;
using state::Json;

namespace {

class RefusingShell : public app::ShellHooks {
 public:
  std::string restart() override { return "restart refused while fuzzing"; }
};

[[noreturn]] void broken(const std::string& what, const Json& answer) {
  std::string shown;
  try {
    shown = answer.dump(-1, ' ', false, Json::error_handler_t::replace).substr(0, 2000);
  } catch (...) {
  }
  std::fprintf(stderr, "property broken: %s\n%s\n", what.c_str(), shown.c_str());
  std::abort();
}

// What the page receives from dispatch_tool: {content?, isError?, structuredContent}.
void check_envelope(const Json& r) {
  if (!r.is_object()) broken("a tool answer that is not an object", r);
  for (auto it = r.begin(); it != r.end(); ++it) {
    if (it.key() != "content" && it.key() != "isError" && it.key() != "structuredContent")
      broken("a tool answer with the key " + it.key(), r);
  }
  if (!r.contains("structuredContent")) broken("a tool answer without structuredContent", r);
  if (r.contains("isError") && !r["isError"].is_boolean()) broken("isError that is not a boolean", r);
  if (r.contains("content")) {
    if (!r["content"].is_array()) broken("content that is not an array", r);
    for (const Json& item : r["content"]) {
      if (!item.is_object() || item.value("type", Json()) != "text" || !item.contains("text") || !item["text"].is_string())
        broken("a content item that is not a text item", r);
    }
  }
}

// Every string of an answer, and the decoded bytes of its Base64 payloads.
void collect_texts(const Json& v, std::vector<std::string>& out) {
  if (v.is_string()) {
    out.push_back(v.get<std::string>());
  } else if (v.is_structured()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (v.is_object() && (it.key() == "dataB64" || it.key() == "data") && it->is_string()) {
        if (auto decoded = state::base64_decode(it->get<std::string>())) out.push_back(*decoded);
      }
      collect_texts(*it, out);
    }
  }
}

// Nothing outside the run folder is read: the sentinel's text never comes back (the
// project's out_link points at it, and hostile names climb towards it).
void check_no_outside_text(std::string_view text, const Json& context) {
  if (fuzz_support::holds_sentinel(text)) broken("an answer carries outside content", context);
}

// A successful answer's relPath names a place inside the project.
void check_rel_path(const Json& r) {
  if (r.value("isError", false)) return;
  const Json& sc = r["structuredContent"];
  if (!sc.is_object()) return;
  if (auto rel = state::json_string(sc, "relPath"); rel && !rel->empty()) {
    state::fs::path p(*rel);
    if (p.is_absolute()) broken("an absolute relPath", r);
    for (const auto& part : p)
      if (part == "..") broken("a relPath that climbs out", r);
  }
}

void check_dumps(const Json& v) {
  try {
    (void)v.dump();
  } catch (const std::exception& e) {
    broken(std::string("an answer the page could not receive: ") + e.what(), v);
  }
}

struct Run {
  state::SharedState st;
  RefusingShell shell;
  std::vector<std::string> ids;

  void command(std::string_view name, const Json& args) {
    auto started = std::chrono::steady_clock::now();
    app::CommandReply reply = app::handle_command(st, name, args, shell);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    // OSTRI_FUZZ_TRACE=1 shows each call and its answer, to see what an input does.
    static const bool trace = std::getenv("OSTRI_FUZZ_TRACE") != nullptr;
    if (trace) {
      auto shown = [](const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace).substr(0, 300); };
      std::fprintf(stderr, "> %.*s %s\n< %.1f ms %s\n", static_cast<int>(name.size()), name.data(), shown(args).c_str(), ms,
                   reply.kind == app::CommandReply::Kind::Value   ? shown(reply.value).c_str()
                   : reply.kind == app::CommandReply::Kind::Bytes ? "(bytes)"
                                                                  : reply.error.c_str());
    }
    switch (reply.kind) {
      case app::CommandReply::Kind::Value:
        check_dumps(reply.value);
        {
          std::vector<std::string> texts;
          collect_texts(reply.value, texts);
          for (const std::string& t : texts) check_no_outside_text(t, reply.value);
        }
        if (name == "dispatch_tool") {
          check_envelope(reply.value);
          check_rel_path(reply.value);
          // The dispatcher's catch is a last resort: a handler that throws on its arguments
          // (a wrong type read unchecked, say) is a fault even though the page gets an answer.
          const Json& sc = reply.value["structuredContent"];
          if (sc.is_object() && sc.contains("error") && sc["error"].is_string() &&
              sc["error"].get_ref<const std::string&>().rfind("Internal error in ", 0) == 0)
            broken("a handler threw", reply.value);
        }
        fuzz_support::collect_ids(reply.value, ids);
        break;
      case app::CommandReply::Kind::Bytes: {
        if (!reply.bytes) broken("a bytes answer without bytes", args);
        auto all = app::drain(*reply.bytes);
        if (all && all->size() != reply.bytes->size()) broken("bytes shorter or longer than announced", args);
        if (all) check_no_outside_text(*all, args);
        break;
      }
      case app::CommandReply::Kind::Failure:
        if (reply.error.empty() || !state::is_valid_utf8(reply.error)) broken("a failure without a readable text", args);
        break;
    }
    if (reply.after_answer) reply.after_answer();
  }

  void raw(std::string_view name, std::string_view body) {
    auto args = app::command_args_from_body(body);
    if (!args) {
      if (args.error().empty()) broken("a refused body without a reason", Json(nullptr));
      return;
    }
    command(name, fuzz_support::tame_raw_arguments(*args));
  }
};

std::string expand_ids(std::string line, const std::vector<std::string>& ids) {
  for (int i = 0; i < 10; ++i) {
    std::string key = "@ID" + std::to_string(i) + "@";
    std::string id = i < static_cast<int>(ids.size()) ? ids[i] : "";
    // The id goes into a JSON string: escape it as one.
    std::string quoted = Json(id).dump(-1, ' ', false, Json::error_handler_t::replace);
    quoted = quoted.substr(1, quoted.size() - 2);
    for (size_t at = line.find(key); at != std::string::npos; at = line.find(key, at + quoted.size()))
      line.replace(at, key.size(), quoted);
  }
  return line;
}

void run_text(Run& run, std::string_view text) {
  size_t lines = 0;
  while (!text.empty() && lines++ < 12) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    size_t space = line.find(' ');
    // A command name is a JavaScript string in the window and [A-Za-z0-9_-]+ in the test
    // host's address: always valid UTF-8.
    std::string name = state::utf8_lossy(line.substr(0, space));
    std::string body = space == std::string_view::npos ? "" : std::string(line.substr(space + 1));
    if (name == "scenario") {
      // "scenario PROGRAM JSON-STRING": one more line for that fake agent to play.
      size_t cut = body.find(' ');
      auto line = state::parse_json(cut == std::string::npos ? "" : body.substr(cut + 1));
      if (line && line->is_string()) fuzz_support::append_scenario(body.substr(0, cut), line->get<std::string>() + "\n");
      continue;
    }
    run.raw(name, expand_ids(FuzzEnv::get().expand(body), run.ids));
  }
}

void run_structured(Run& run, FuzzedDataProvider& fdp) {
  ArgGrammar grammar(fdp, run.ids);
  auto tools = fuzz_support::tool_specs();
  auto commands = fuzz_support::command_names();
  for (int steps = fdp.ConsumeIntegralInRange<int>(1, 6); steps > 0 && fdp.remaining_bytes() > 0; --steps) {
    size_t pick = fdp.ConsumeIntegralInRange<size_t>(0, tools.size() + commands.size() + 2);
    if (pick < tools.size()) {
      const auto& tool = tools[pick];
      run.command("dispatch_tool", Json{{"name", std::string(tool.name)}, {"arguments", grammar.tool_arguments(tool)}});
    } else if (pick < tools.size() + commands.size()) {
      std::string_view name = commands[pick - tools.size()];
      run.command(name, grammar.command_arguments(name));
    } else if (pick == tools.size() + commands.size() + 2) {
      // A whole agent turn: the agent chosen in the settings, its scripted reply, a message.
      ArgGrammar::AgentTurn turn = grammar.agent_turn();
      fuzz_support::append_scenario(turn.program, turn.scenario);
      run.command("dispatch_tool",
                  Json{{"name", "save_ai_settings"},
                       {"arguments", {{"provider", turn.provider}, {"applyMode", fdp.ConsumeBool() ? "direct" : "propose"}}}});
      run.command("dispatch_tool", Json{{"name", "send_ai_chat"},
                                        {"arguments", {{"path", FuzzEnv::get().main_pdf().string()}, {"message", "Go."}}}});
    } else if (pick == tools.size() + commands.size()) {
      // A tool name the table may not hold.
      run.command("dispatch_tool", Json{{"name", grammar.value(fuzz_support::Kind::Text)}, {"arguments", grammar.value(fuzz_support::Kind::Any)}});
    } else {
      // Raw request text for one of the commands.
      std::string_view name = commands[fdp.ConsumeIntegralInRange<size_t>(0, commands.size() - 1)];
      run.raw(name, FuzzEnv::get().expand(fdp.ConsumeRandomLengthString(512)));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzEnv::get();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzEnv& env = FuzzEnv::get();
  Run run;
  run.st = env.fresh_state();
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.substr(0, 2) == "T\n") {
    run_text(run, bytes.substr(2));
  } else {
    FuzzedDataProvider fdp(data, size);
    run_structured(run, fdp);
  }
  FuzzEnv::wait_for_jobs(run.st, 15);
  if (std::getenv("OSTRI_FUZZ_TRACE")) {
    for (const auto& [key, job] : *run.st->jobs.lock())
      std::fprintf(stderr, "job %s: %s\n", key.c_str(),
                   job.to_value().dump(-1, ' ', false, Json::error_handler_t::replace).substr(0, 600).c_str());
  }
  run.st.reset();
  env.check_outside_untouched();
  env.check_documents_parse();
  return 0;
}
