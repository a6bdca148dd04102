// Helpers of the chat-turn benchmark (bench/chat-turn/run):
//   bench_chat_turn project DIR FILES PAGES   writes a LaTeX project of FILES section files
//                                             filling about PAGES pages and compiles it
//                                             with real TeX (SyncTeX data included)
//   bench_chat_turn turn DIR ROUNDS           whole turns on the project against the
//                                             provider call alone and against the call
//                                             with one flushed write of the conversation
//                                             (the turn's floor), interleaved
//   bench_chat_turn prompt DIR ROUNDS         the cost of building a turn's prompt, beside
//                                             the bare call and one run of the synctex
//                                             program for one comment's spot
// Every turn runs against an OpenAI-compatible mock on loopback that answers at once.
#include "ai/chat_send.hpp"
#include "ai/chat_store.hpp"
#include "ai/chat_turn.hpp"
#include "ai/http_ai.hpp"
#include "ai/prompt_blocks.hpp"
#include "ai/settings.hpp"
#include "ai/web_turn.hpp"
#include "core/documents.hpp"
#include "core/paths.hpp"
#include "latex/compile.hpp"
#include "latex/synctex.hpp"
#include "platform/dialogs.hpp"
#include "platform/process.hpp"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

namespace fs = std::filesystem;
using state::Json;
using Clock = std::chrono::steady_clock;

const char* const kAnswer =
    R"({"id":"chatcmpl-bench","object":"chat.completion","model":"gpt-4o","choices":[{"index":0,)"
    R"("message":{"role":"assistant","content":"The argument holds; no edit is needed."},"finish_reason":"stop"}],)"
    R"("usage":{"prompt_tokens":12000,"completion_tokens":40}})";

constexpr int kParagraphsPerPage = 4;

std::string section_file(int index, int paragraphs) {
  std::string out = "\\section{Part " + std::to_string(index) + "}\n";
  for (int p = 0; p < paragraphs; ++p) {
    for (int l = 0; l < 6; ++l)
      out += "Sentence " + std::to_string(l) + " of paragraph " + std::to_string(p) +
             " states a lemma about the compact operators on a separable Hilbert space.\n";
    out += "\n";
  }
  return out;
}

int make_project(const fs::path& dir, int files, int pages) {
  int paragraphs = std::max(1, pages * kParagraphsPerPage / files);
  std::string main = "\\documentclass{article}\n\\begin{document}\n";
  for (int i = 0; i < files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "sections/s%03d.tex", i);
    if (auto err = state::write_text_atomic(dir / name, section_file(i, paragraphs))) return 1;
    main += "\\input{" + std::string(name) + "}\n";
  }
  main += "\\end{document}\n";
  if (state::write_text_atomic(dir / "main.tex", main)) return 1;
  latex::CompileOptions options;
  options.time_limit = std::chrono::minutes(10);
  auto r = latex::compile_project_latex(dir / "main.pdf", "pdflatex", std::nullopt, options);
  if (!r.ok) {
    std::fprintf(stderr, "bench_chat_turn: the project did not compile\n%s\n", r.log_tail.c_str());
    return 1;
  }
  return 0;
}

struct Mock {
  httplib::Server server;
  std::thread serving;
  int port = 0;
  Mock() {
    server.Post("/v1/chat/completions",
                [](const httplib::Request&, httplib::Response& res) { res.set_content(kAnswer, "application/json"); });
    port = server.bind_to_any_port("127.0.0.1");
    serving = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Mock() {
    server.stop();
    serving.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
};

// A data folder with the settings, three comments on lines of three different section
// files and a conversation of 80 earlier messages.
struct Fixture {
  fs::path project, pdf, data;
  state::SharedState st;
  Json comments = Json::array();
  Json ids = Json::array();

  Fixture(const fs::path& dir, const Mock& mock) : project(state::canonical_path(dir)), pdf(project / "main.pdf") {
    data = project.parent_path() / (project.filename().string() + "-data");
    fs::remove_all(data);
    st = state::AppState::create(data, std::nullopt, platform::no_dialogs());
    (void)state::save_json_atomic(data / "ai_config.json",
                                  Json{{"provider", "openai"}, {"openaiBaseUrl", mock.base() + "/v1"}});
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(project / "sections")) files += e.is_regular_file();
    for (size_t i : {size_t{0}, files / 2, files - 1}) {
      char rel[32];
      std::snprintf(rel, sizeof rel, "sections/s%03zu.tex", i);
      Json fwd = latex::run_synctex_forward(pdf, rel, 5, 0);
      std::string id = "ann_" + std::to_string(i);
      comments.push_back(Json{{"id", id},
                              {"page", fwd.value("page", 1)},
                              {"quote", "compact operators"},
                              {"comment", "Is this bound sharp?"},
                              {"rect", {{"x", (fwd.value("h", 100.0) + 5) / 612}, {"y", (fwd.value("v", 100.0) - 2) / 792},
                                        {"w", 0.3}, {"h", 0.02}}},
                              {"pageWidthPt", 612},
                              {"pageHeightPt", 792}});
      ids.push_back(id);
    }
    (void)state::save_json_atomic(data / "annotations.json", Json{{state::path_key(pdf), comments}});
    Json messages = Json::array();
    for (int i = 0; i < 80; ++i)
      messages.push_back(Json{{"id", "msg_" + std::to_string(i)},
                              {"role", i % 2 ? "assistant" : "user"},
                              {"text", "Earlier turn " + std::to_string(i) + ": " + std::string(700, 'a' + i % 26)},
                              {"ts", 1.0 + i}});
    Json thread = ai::new_thread_payload(pdf, "Bench");
    thread["id"] = "thr_bench";
    thread["messages"] = messages;
    fs::path chats = ai::project_chats_dir(project);
    ai::save_thread_file(chats, thread);
    ai::save_threads_index(chats, Json{{"activeThreadId", "thr_bench"}, {"threads", {ai::thread_meta_from_data(thread)}}});
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(data, ec);
    fs::remove_all(project / ".tavrin", ec);
  }

  // The inputs a turn on this fixture works with, as the send tool settles them.
  ai::ChatTurnInputs inputs() {
    ai::ChatTurnInputs in;
    in.st = st;
    in.project_root = project;
    in.thread_id = "thr_bench";
    in.target = pdf;
    in.annotations = comments;
    in.message = "Please check these three places.";
    in.settings = ai::load_ai_config(data);
    in.engine = *ai::pick_provider(in.settings);
    in.review_mode = "auto";
    auto thread = ai::load_thread_file(ai::chats_dir_of(project), "thr_bench");
    in.thread_messages = thread ? (*thread)["messages"] : Json::array();
    return in;
  }
  // The request a turn on these inputs sends, built once.
  ai::HttpAiRequest request(const ai::ChatTurnInputs& in) {
    ai::HttpAiRequest req = ai::make_http_ai_request(in.engine, in.settings);
    req.user_prompt = ai::web_user_prompt(ai::format_annotations_prompt(pdf, comments, in.message, {}),
                                          ai::web_source_text(in));
    req.system_prompt = ai::web_system_prompt("auto", "");
    req.messages = in.thread_messages;
    return req;
  }
};

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// One whole turn: the send tool, then the worker until the job leaves "running".
bool whole_turn(Fixture& f) {
  Json args{{"path", f.pdf.string()}, {"threadId", "thr_bench"}, {"message", "Please check these three places."},
            {"ids", f.ids}};
  Json r = ai::handle_send_ai_chat(f.st, args);
  if (r["structuredContent"].value("started", false) != true) return false;
  while (true) {
    {
      auto jobs = f.st->jobs.lock();
      const state::AiJob& job = (*jobs)["thr_bench"];
      if (job.status != "running") return job.status == "done";
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

int turn_mode(const fs::path& dir, int rounds) {
  Mock mock;
  Fixture f(dir, mock);
  ai::ChatTurnInputs in = f.inputs();
  ai::HttpAiRequest req = f.request(in);
  // The floor of a turn: the call, then the conversation with its reply written as the store
  // writes it (a temporary flushed to the disk before its rename), on a scratch name.
  auto thread = ai::load_thread_file(ai::chats_dir_of(f.project), "thr_bench");
  if (!thread) return 1;
  const fs::path scratch = f.data / "floor.json";
  // One line a round, "turn call floor" in milliseconds, so the caller takes each pair's ratio.
  for (int i = 0; i < rounds; ++i) {
    auto t = Clock::now();
    if (!whole_turn(f)) {
      std::fprintf(stderr, "bench_chat_turn: a turn failed\n");
      return 1;
    }
    double turn = ms_since(t);
    t = Clock::now();
    if (!ai::call_http_ai(req).ok) {
      std::fprintf(stderr, "bench_chat_turn: the bare call failed\n");
      return 1;
    }
    double call = ms_since(t);
    t = Clock::now();
    if (!ai::call_http_ai(req).ok) return 1;
    state::DocumentBatch batch(state::DocumentBatch::Folders::Behind);
    // As the turn writes it: a file it read whole under its lock is not read again first.
    batch.add(scratch, *thread, state::Target::Parsed);
    if (batch.commit().front()) return 1;
    std::printf("%.3f %.3f %.3f\n", turn, call, ms_since(t));
  }
  std::printf("bytes %zu\n", req.user_prompt.size());
  return 0;
}

int prompt_mode(const fs::path& dir, int rounds) {
  Mock mock;
  Fixture f(dir, mock);
  ai::ChatTurnInputs in = f.inputs();
  ai::HttpAiRequest req = f.request(in);
  // The synctex program on its own, for one comment's point: what a lookup cost when each
  // one ran it.
  const Json& first = f.comments[0];
  char spot[96];
  std::snprintf(spot, sizeof spot, "%lld:%.2f:%.2f:main.pdf", static_cast<long long>(first["page"].get<int64_t>()),
                first["rect"]["x"].get<double>() * 612, first["rect"]["y"].get<double>() * 792);
  platform::ProcessSpec synctex;
  synctex.program = "synctex";
  synctex.args = {"edit", "-o", spot};
  synctex.cwd = f.project;
  // One line a round, "building call lookup" in milliseconds.
  for (int i = 0; i < rounds; ++i) {
    auto t = Clock::now();
    ai::HttpAiRequest built = f.request(in);
    double building = ms_since(t);
    t = Clock::now();
    if (!ai::call_http_ai(req).ok) return 1;
    double call = ms_since(t);
    t = Clock::now();
    if (!platform::run_process(synctex).success()) return 1;
    double lookup = ms_since(t);
    if (built.user_prompt != req.user_prompt) return 1;
    std::printf("%.3f %.3f %.3f\n", building, call, lookup);
  }
  std::printf("bytes %zu\n", req.user_prompt.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "project" && argc == 5) return make_project(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (mode == "turn" && argc == 4) return turn_mode(argv[2], std::max(1, std::atoi(argv[3])));
  if (mode == "prompt" && argc == 4) return prompt_mode(argv[2], std::max(1, std::atoi(argv[3])));
  std::fprintf(stderr, "usage: bench_chat_turn project DIR FILES PAGES | turn DIR ROUNDS | prompt DIR ROUNDS\n");
  return 2;
}
