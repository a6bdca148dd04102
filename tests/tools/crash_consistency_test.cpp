// Every store and project text survives the host being killed (SIGKILL) at any point of its
// writes: the test host is fed one writing tool call after another and killed at a random
// moment; then every document of the store must parse and hold exactly the version last
// acknowledged or the one in flight, never a half or mixed one, never an older one. After
// the kills the host is started again and writes again: no temporary file of the store may
// be left beside its documents.
//
// OSTRI_CRASH_SEED=N repeats a run (the seed is printed with any failure);
// OSTRI_CRASH_ROUNDS=N sets the number of kills per store.
#include "batch_host.hpp"
#include "core/documents.hpp"
#include "core/ids.hpp"
#include "core/paths.hpp"
#include "provider_mock.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <thread>

using namespace testing_support;
using state::Json;

namespace {

#ifdef OSTRI_CRASH_SANITIZED
constexpr int kDefaultRounds = 5;
#else
constexpr int kDefaultRounds = 14;
#endif
constexpr int kStepsPerRound = 50;

int rounds() {
  const char* v = std::getenv("OSTRI_CRASH_ROUNDS");
  int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : kDefaultRounds;
}

uint64_t base_seed() {
  if (const char* v = std::getenv("OSTRI_CRASH_SEED"); v && *v) return std::strtoull(v, nullptr, 10);
  return std::random_device{}();
}

// A text that names its version and continues with letters that depend on it, so that a
// torn write or a mix of two versions cannot pass for either.
std::string payload(int version, size_t length) {
  std::string s = "v" + std::to_string(version) + "|";
  for (size_t i = 0; s.size() < length; ++i) s.push_back(static_cast<char>('a' + (version * 7 + i * 13) % 26));
  return s;
}

// The version a text is exactly the payload of, or nothing.
std::optional<int> version_of(const std::string& text, size_t length) {
  if (text.size() < 3 || text[0] != 'v') return std::nullopt;
  size_t bar = text.find('|');
  if (bar == std::string::npos || bar == 1) return std::nullopt;
  int v = 0;
  for (size_t i = 1; i < bar; ++i) {
    if (text[i] < '0' || text[i] > '9' || v > 100000000) return std::nullopt;
    v = v * 10 + (text[i] - '0');
  }
  if (text != payload(v, length)) return std::nullopt;
  return v;
}

// What a case works on: a data folder and a project (main.tex beside main.pdf).
struct World {
  TempDir data_dir, work;
  fs::path data = data_dir.path();
  fs::path project = work / "proj";
  fs::path pdf = project / "main.pdf";
  fs::path chats = project / ".tavrin" / "chats";
  std::string thread_id;      // made by the conversations case's preparation
  std::string annotation_id;  // made by the annotations case's preparation
  std::map<int, int> replaced;  // the version of main.tex each write of it replaced
  std::unique_ptr<ProviderMock> mock;
  std::atomic<int> reply_version{0};  // the model the mock names in its next answer
  std::map<std::string, std::optional<std::string>> env;
};

// What one look at the disk found: the version each document holds (0: not written yet),
// and what was wrong.
struct Seen {
  std::map<std::string, int> versions;
  std::vector<std::string> faults;
  std::deque<Json> docs;

  // The document parsed, kept as long as this object; nothing when it is missing (a fault
  // when it does not parse).
  const Json* json(const fs::path& file) {
    if (!fs::exists(file)) return nullptr;
    auto parsed = state::parse_json(read_file(file));
    if (!parsed) {
      faults.push_back(file.filename().string() + " does not parse");
      return nullptr;
    }
    return &docs.emplace_back(std::move(*parsed));
  }
  // Files the version of a document whose text should be one payload.
  void text(const std::string& doc, const Json* value, size_t length) {
    if (!value) {
      versions[doc] = 0;
      return;
    }
    std::string s = value->is_string() ? value->get<std::string>() : value->dump();
    if (auto v = version_of(s, length))
      versions[doc] = *v;
    else
      faults.push_back(doc + " holds no version whole: " + s.substr(0, 60));
  }
};

const Json* at(const Json* doc, std::initializer_list<const char*> keys) {
  if (!doc) return nullptr;
  const Json* v = doc;
  for (const char* k : keys) {
    v = state::json_get(*v, k);
    if (!v) return nullptr;
  }
  return v;
}

// The record with this id in a list.
const Json* with_id(const Json* list, const std::string& id) {
  if (!list || !list->is_array()) return nullptr;
  for (const Json& r : *list)
    if (state::json_string_or(r, "id") == id) return &r;
  return nullptr;
}

Json ok_tool(const Json& answer) {
  if (!answer.contains("ok")) return Json{{"refused", answer}};
  return answer["ok"];
}

// True when the answer of a dispatch_tool line reports success.
bool tool_succeeded(const Json& answer) {
  Json v = ok_tool(answer);
  return v.is_object() && !v.contains("refused") && !v.value("isError", false);
}

struct StoreCase {
  std::string name;
  // The documents it writes (their folders are searched for temporaries).
  std::function<std::vector<fs::path>(const World&)> documents;
  // Run once on a host that is not killed, before the kills.
  std::function<void(World&, BatchHost&)> prepare;
  // Writes `version`: true once the host has acknowledged it, false when it died first.
  std::function<bool(World&, BatchHost&, int version)> write;
  std::function<void(const World&, Seen&)> observe;
};

void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }

// A write that is one tool call.
std::function<bool(World&, BatchHost&, int)> one_call(std::function<Json(const World&, int)> request) {
  return [request](World& w, BatchHost& host, int version) {
    auto answer = host.call(request(w, version));
    if (!answer) return false;
    EXPECT_TRUE(tool_succeeded(*answer)) << answer->dump();
    return tool_succeeded(*answer);
  };
}

// The preparation of the cases that write a conversation: one made for the open PDF.
void create_thread(World& w, BatchHost& host) {
  auto a = host.call(tool_request("create_ai_chat_thread", {{"path", w.pdf.string()}, {"workspaceRoot", ""}}));
  ASSERT_TRUE(a && tool_succeeded(*a)) << (a ? a->dump() : "no answer");
  w.thread_id = ok_tool(*a)["structuredContent"]["threadId"].get<std::string>();
}

constexpr size_t kShort = 50, kMedium = 400, kLong = 3000;

std::vector<StoreCase> store_cases() {
  return {
      {"AppState",
       [](const World& w) { return std::vector<fs::path>{w.data / "state.json"}; }, nullptr,
       one_call([](const World&, int v) {
         return tool_request("save_editor_prefs", {{"customFont", payload(v, kShort)}});
       }),
       [](const World& w, Seen& s) {
         s.text("state.json", at(s.json(w.data / "state.json"), {"editor_prefs", "customFont"}), kShort);
       }},
      {"Annotations",
       [](const World& w) { return std::vector<fs::path>{w.data / "annotations.json"}; },
       [](World& w, BatchHost& host) {
         auto a = host.call(tool_request("save_annotation", {{"path", w.pdf.string()}, {"page", 1}, {"comment", "first"}}));
         ASSERT_TRUE(a && tool_succeeded(*a)) << (a ? a->dump() : "no answer");
         w.annotation_id = ok_tool(*a)["structuredContent"]["annotation"]["id"].get<std::string>();
       },
       one_call([](const World& w, int v) {
         return tool_request("save_annotation",
                             {{"path", w.pdf.string()}, {"id", w.annotation_id}, {"comment", payload(v, kLong)}});
       }),
       [](const World& w, Seen& s) {
         auto doc = s.json(w.data / "annotations.json");
         const Json* list = at(doc, {state::path_key(w.pdf).c_str()});
         const Json* record = with_id(list, w.annotation_id);
         if (!record) {
           s.faults.push_back("the annotation is gone");
           return;
         }
         const Json* comment = state::json_get(*record, "comment");
         if (comment && *comment == "first") comment = nullptr;
         s.text("annotations.json", comment, kLong);
       }},
      {"Proposals",
       [](const World& w) { return std::vector<fs::path>{w.data / "proposals.json"}; }, nullptr,
       one_call([](const World& w, int v) {
         // A short base keeps each record's diff, and so the document, small.
         return tool_request("submit_edit_proposal", {{"path", w.pdf.string()},
                                                      {"relPath", "main.tex"},
                                                      {"baseContent", "base"},
                                                      {"proposedContent", payload(v, kMedium)}});
       }),
       [](const World& w, Seen& s) {
         // Every proposal whole, in the order they were sent; the newest is the version.
         const Json* list = at(s.json(w.data / "proposals.json"), {state::path_key(w.pdf).c_str()});
         int last = 0;
         for (const Json& r : list ? *list : Json::array()) {
           auto v = version_of(state::json_string_or(r, "proposedContent"), kMedium);
           if (!v || *v <= last || state::json_string_or(r, "proposedHash") != state::sha16_hex(payload(*v, kMedium))) {
             s.faults.push_back("proposal out of order or torn: " + r.dump().substr(0, 80));
             return;
           }
           last = *v;
         }
         s.versions["proposals.json"] = last;
       }},
      {"ProjectTextAndSnapshots",
       [](const World& w) { return std::vector<fs::path>{w.project / "main.tex", w.data / "snapshots.json"}; },
       nullptr,
       [](World& w, BatchHost& host, int v) {
         // A guest's save takes a snapshot of what it replaces every time.
         w.replaced[v] = version_of(read_file(w.project / "main.tex"), kLong).value_or(-1);
         return one_call([](const World& w, int v) {
           return tool_request("write_tex_file", {{"path", w.pdf.string()},
                                                  {"relPath", "main.tex"},
                                                  {"content", payload(v, kLong)},
                                                  {"author", "guest"}});
         })(w, host, v);
       },
       [](const World& w, Seen& s) {
         Json text = read_file(w.project / "main.tex");
         s.text("main.tex", &text, kLong);
         // Every snapshot listed has its text, whole, with the hash it records, oldest first.
         const Json* list = at(s.json(w.data / "snapshots.json"), {state::path_key(w.pdf).c_str()});
         int newest = -1;
         for (const Json& r : list ? *list : Json::array()) {
           std::string id = state::json_string_or(r, "id");
           fs::path file = w.data / "snapshots" / (id + ".txt");
           std::string kept = read_file(file);
           auto v = version_of(kept, kLong);
           if (!fs::exists(file) || !v || state::json_string_or(r, "hash") != state::sha16_hex(kept) || *v <= newest) {
             s.faults.push_back("snapshot " + id + (fs::exists(file) ? " torn or out of order" : " has lost its text"));
             return;
           }
           newest = *v;
         }
         // The newest holds what the text's last write replaced, or (taken by a write killed
         // before it wrote the text) the text as it stands.
         auto current = s.versions.find("main.tex");
         if (current == s.versions.end()) return;
         int m = current->second;
         int before = m == 0 ? -1 : w.replaced.at(m);
         if (newest != before && newest != m)
           s.faults.push_back("the newest snapshot holds version " + std::to_string(newest) + ", the text " +
                              std::to_string(m) + " which replaced " + std::to_string(before));
       }},
      {"AiSettings",
       [](const World& w) { return std::vector<fs::path>{w.data / "ai_config.json"}; }, nullptr,
       one_call([](const World&, int v) {
         return tool_request("save_ai_settings", {{"customCliModel", payload(v, kLong)}});
       }),
       [](const World& w, Seen& s) {
         s.text("ai_config.json", at(s.json(w.data / "ai_config.json"), {"customCliModel"}), kLong);
       }},
      {"AiUsageStatistics",
       [](const World& w) {
         return std::vector<fs::path>{w.data / "ai_usage_stats.json"};
       },
       create_thread,
       // One chat turn against the loopback provider, whose answer names the version as
       // its model: the statistics record it when the turn ends. Every fiftieth turn opens a
       // new conversation, so that the turns do not slow down as one conversation grows.
       [](World& w, BatchHost& host, int v) {
         if (v % 50 == 0) {
           auto made = host.call(tool_request("create_ai_chat_thread", {{"path", w.pdf.string()}, {"workspaceRoot", ""}}));
           if (!made) return false;
           EXPECT_TRUE(tool_succeeded(*made)) << made->dump();
           if (!tool_succeeded(*made)) return false;
           w.thread_id = ok_tool(*made)["structuredContent"]["threadId"].get<std::string>();
         }
         w.reply_version = v;
         auto sent = host.call(tool_request(
             "send_ai_chat", {{"path", w.pdf.string()}, {"workspaceRoot", ""}, {"threadId", w.thread_id}, {"message", "hi"}}));
         if (!sent) return false;
         EXPECT_EQ(ok_tool(*sent)["structuredContent"]["started"], true) << sent->dump();
         while (true) {
           auto job = host.call(tool_request("get_standalone_ai_job", {{"threadId", w.thread_id}}));
           if (!job) return false;
           std::string status = ok_tool(*job)["structuredContent"].value("status", "");
           if (status == "running") {
             std::this_thread::sleep_for(std::chrono::milliseconds(1));
             continue;
           }
           EXPECT_EQ(status, "done") << job->dump();
           return status == "done";
         }
       },
       [](const World& w, Seen& s) {
         // Each turn one bucket and one recent entry, in order; the newest is the version.
         auto doc = s.json(w.data / "ai_usage_stats.json");
         const Json* recent = at(doc, {"recent"});
         int last = 0;
         for (const Json& r : recent && recent->is_array() ? *recent : Json::array()) {
           std::string model = state::json_string_or(r, "model");
           auto v = version_of(model, kShort);
           const Json* calls = at(doc, {"byBucket", ("openai::" + model).c_str(), "calls"});
           if (!v || *v <= last || !calls || *calls != 1) {
             s.faults.push_back("usage entry out of order or torn: " + r.dump().substr(0, 80));
             return;
           }
           last = *v;
         }
         s.versions["ai_usage_stats.json"] = last;
       }},
      {"Conversations",
       [](const World& w) {
         return std::vector<fs::path>{w.chats / "index.json", w.chats / "threads" / (w.thread_id + ".json")};
       },
       create_thread,
       one_call([](const World& w, int v) {
         return tool_request("rename_ai_chat_thread", {{"path", w.pdf.string()},
                                                       {"workspaceRoot", ""},
                                                       {"threadId", w.thread_id},
                                                       {"title", payload(v, kShort)}});
       }),
       [](const World& w, Seen& s) {
         auto title_or_unwritten = [&](const std::string& doc, const Json* title) {
           s.text(doc, title && *title != "New Chat" ? title : nullptr, kShort);
         };
         auto thread = s.json(w.chats / "threads" / (w.thread_id + ".json"));
         if (!thread) s.faults.push_back("the conversation is gone");
         title_or_unwritten("thread", at(thread, {"title"}));
         const Json* meta = with_id(at(s.json(w.chats / "index.json"), {"threads"}), w.thread_id);
         if (!meta) s.faults.push_back("the conversation left the index");
         title_or_unwritten("index.json", meta ? state::json_get(*meta, "title") : nullptr);
       }},
      {"WritingStyles",
       [](const World& w) {
         return std::vector<fs::path>{w.data / "writing_styles" / "index.json", w.data / "writing_styles" / "crash.md"};
       },
       nullptr,
       one_call([](const World&, int v) {
         return tool_request("save_writing_style",
                             {{"id", "crash"}, {"name", payload(v, kShort)}, {"content", payload(v, kLong)}});
       }),
       [](const World& w, Seen& s) {
         fs::path md = w.data / "writing_styles" / "crash.md";
         if (fs::exists(md)) {
           std::string text = read_file(md);
           Json body = text.empty() || text.back() != '\n' ? Json(text) : Json(text.substr(0, text.size() - 1));
           s.text("crash.md", &body, kLong);
         } else {
           s.versions["crash.md"] = 0;
         }
         const Json* profile = with_id(at(s.json(w.data / "writing_styles" / "index.json"), {"profiles"}), "crash");
         s.text("index.json", profile ? state::json_get(*profile, "name") : nullptr, kShort);
       }},
      {"CollaborationSettings",
       [](const World& w) { return std::vector<fs::path>{w.data / "collab_config.json"}; }, nullptr,
       one_call([](const World&, int v) {
         return tool_request("save_collab_config", {{"displayName", payload(v, kShort)}});
       }),
       [](const World& w, Seen& s) {
         s.text("collab_config.json", at(s.json(w.data / "collab_config.json"), {"displayName"}), kShort);
       }},
  };
}

// Kills a process at a deadline unless stopped first; joined before the process is reaped,
// so its signal can never reach a process that reused the id.
class KillTimer {
 public:
  KillTimer(int pid, std::chrono::microseconds after)
      : thread_([this, pid, after] {
          std::unique_lock lock(m_);
          if (!cv_.wait_for(lock, after, [this] { return stop_; })) ::kill(pid, SIGKILL);
        }) {}
  ~KillTimer() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

bool looks_temporary(const std::string& name) {
  return name.size() > 4 && (name.ends_with(".tmp") || name.find(".tmp_") != std::string::npos);
}

// The temporaries the store's writers would leave beside a document, as a killed writer
// leaves them; and a file that only resembles one, which no sweep may touch.
fs::path stale_temporary_of(const fs::path& doc) {
  if (doc.extension() == ".json") return fs::path(doc).replace_extension(".tmp");
  return doc.parent_path() / (doc.filename().string() + ".tmp_0a1b2c");
}
fs::path lookalike_of(const fs::path& doc) { return doc.parent_path() / (doc.filename().string() + ".tmp_notes"); }

class CrashConsistency : public ::testing::TestWithParam<StoreCase> {
 protected:
  World w;

  void SetUp() override {
    write_file(w.project / "main.tex", payload(0, kLong));
    write_file(w.pdf, "%PDF-1.4\n");
    w.mock = std::make_unique<ProviderMock>();
    w.mock->answer = [this](const std::string&) {
      std::string model = payload(w.reply_version.load(), kShort);
      return Json{{"model", model},
                  {"choices", Json::array({Json{{"message", {{"role", "assistant"}, {"content", "ok"}}}}})},
                  {"usage", {{"prompt_tokens", 3}, {"completion_tokens", 1}}}}
          .dump();
    };
    // A home of its own: saving a style also mirrors the active ones into the agents' files there.
    fs::create_directories(w.work / "home");
    w.env = without_proxies({{"OPENAI_API_KEY", "sk-test-openai"},
                             {"HOME", (w.work / "home").string()},
                             {"XDG_CONFIG_HOME", std::nullopt},
                             {"XDG_DATA_HOME", std::nullopt}});
    ASSERT_FALSE(state::save_json_atomic(w.data / "ai_config.json",
                                         Json{{"provider", "openai"}, {"openaiBaseUrl", w.mock->base() + "/v1"}}));
  }

  // A host on the world's data folder that has answered its first line.
  std::unique_ptr<BatchHost> start_host() {
    auto host = std::make_unique<BatchHost>(w.data, w.env);
    EXPECT_TRUE(host->started());
    auto ping = host->call(Json::object());  // a line it refuses: an answer with no effect
    EXPECT_TRUE(ping && ping->contains("err")) << (ping ? ping->dump() : "no answer");
    return host;
  }
};

TEST_P(CrashConsistency, EveryKillLeavesTheLastAcknowledgedOrTheInFlightVersionAndNoTemporary) {
  const StoreCase& store = GetParam();
  const uint64_t seed = base_seed();
  SCOPED_TRACE("repeat with OSTRI_CRASH_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed ^ std::hash<std::string>{}(store.name));

  if (store.prepare) {
    auto host = start_host();
    store.prepare(w, *host);
    ASSERT_EQ(host->finish(), 0);
  }
  if (HasFatalFailure()) return;

  std::map<std::string, int> baseline;  // what each document held after the last kill
  int next = 1;
  double step_us = 3000;  // refined from the steps timed so far
  int writes = 0;
  for (int round = 0; round < rounds(); ++round) {
    SCOPED_TRACE("kill " + std::to_string(round));
    auto host = start_host();
    ASSERT_TRUE(host->started());
    int acked = 0, in_flight = 0, done = 0;
    auto began = std::chrono::steady_clock::now();
    {
      auto after = std::chrono::microseconds(
          std::uniform_int_distribution<int64_t>(0, static_cast<int64_t>(kStepsPerRound * step_us))(rng));
      KillTimer timer(host->pid(), after);
      for (int i = 0; i < kStepsPerRound; ++i) {
        in_flight = next++;
        if (!store.write(w, *host, in_flight)) break;
        acked = in_flight;
        in_flight = 0;
        ++done;
      }
    }
    if (done > 0)
      step_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began).count() / done;
    host->kill_and_reap();
    writes += done + (in_flight ? 1 : 0);
    if (HasFailure()) return;

    Seen seen;
    store.observe(w, seen);
    for (const std::string& fault : seen.faults) ADD_FAILURE() << fault;
    for (const auto& [doc, version] : seen.versions) {
      int old = acked ? acked : baseline[doc];
      EXPECT_TRUE(version == old || (in_flight && version == in_flight))
          << doc << " holds version " << version << "; last acknowledged " << old << ", in flight " << in_flight;
    }
    if (HasFailure()) return;
    baseline = seen.versions;
  }
  RecordProperty("writes", writes);

  // What a killed writer leaves, aged as if it had lain there a while, and a file that only
  // looks like a temporary; then a new start and one more write of the store.
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::set<fs::path> folders;
  for (const fs::path& doc : store.documents(w)) {
    folders.insert(doc.parent_path());
    write_file(stale_temporary_of(doc), "torn");
    write_file(lookalike_of(doc), "mine");
  }
  for (const fs::path& folder : folders)
    for (const auto& entry : fs::directory_iterator(folder))
      if (looks_temporary(entry.path().filename().string())) touch_at(entry.path(), now - 3600);
  // Two writes: a store whose write may skip a document (a snapshot of an unchanged text)
  // writes each of its documents in them.
  {
    auto host = start_host();
    EXPECT_TRUE(store.write(w, *host, next)) << "the write after the kills";
    EXPECT_TRUE(store.write(w, *host, next + 1)) << "the second write after the kills";
    EXPECT_EQ(host->finish(), 0);
  }
  Seen seen;
  store.observe(w, seen);
  for (const std::string& fault : seen.faults) ADD_FAILURE() << fault;
  for (const auto& [doc, version] : seen.versions) EXPECT_EQ(version, next + 1) << doc;
  for (const fs::path& doc : store.documents(w)) EXPECT_EQ(read_file(lookalike_of(doc)), "mine") << lookalike_of(doc);
  for (const fs::path& folder : folders)
    for (const auto& entry : fs::directory_iterator(folder)) {
      std::string name = entry.path().filename().string();
      bool lookalike = name.ends_with(".tmp_notes");
      EXPECT_FALSE(looks_temporary(name) && !lookalike) << "left behind: " << entry.path();
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, CrashConsistency, ::testing::ValuesIn(store_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
