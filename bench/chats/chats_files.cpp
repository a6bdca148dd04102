// The helper of the conversation benchmark, built on nlohmann alone:
//   make PROJECT THREADS MESSAGES   writes PROJECT/.tavrin/chats as the program lays it out
//                                   (index.json newest first, one pretty file a conversation)
//                                   and prints the active conversation's id
//   read CALLS FILE...              the baseline: CALLS times, reads and parses the files and
//                                   writes them back as one answer line, as the test host
//                                   writes a tool's answer
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Deterministic filler: equal arguments give equal text. The step of 7 shares no factor with the
// 19 words, so each word comes up once before any repeats; seed 0 picks entries 0, 7, 14, 2 and so
// on. No word is cut, so the result can pass chars by up to 9 characters, and chars of 0 gives an
// empty string.
std::string text_of(size_t chars, unsigned seed) {
  static const char* words[] = {"lemma", "the", "proof", "of", "bound", "holds", "since", "we", "have", "$x^2$",
                                "converges", "by", "induction", "on", "n", "and", "therefore", "section", "2"};
  std::string out;
  for (unsigned i = seed; out.size() < chars; ++i) {
    if (!out.empty()) out += ' ';
    out += words[(i * 7 + seed) % (sizeof words / sizeof *words)];
  }
  return out;
}

void write(const fs::path& p, const Json& v) {
  std::ofstream(p, std::ios::binary) << v.dump(2);
}

int make(const fs::path& project, int threads, int messages) {
  fs::path chats = project / ".tavrin" / "chats";
  // Creates the parent folders too, which must exist before the streams below, since an ofstream
  // makes no folders.
  fs::create_directories(chats / "threads");
  std::ofstream(project / ".tavrin" / ".gitignore") << "*\n";
  std::string pdf = (project / "paper.pdf").string();
  Json list = Json::array();
  double base = 1.7e9;
  for (int t = 0; t < threads; ++t) {
    char id[40];
    std::snprintf(id, sizeof id, "thr_%d_%06x", 1700000000 + t, t);
    // Falls by one second a conversation, so the list is built in index order and needs no sort:
    // with 3 threads the times are base + 3, base + 2 and base + 1.
    double updated = base + threads - t;  // newest first
    Json msgs = Json::array();
    for (int m = 0; m < messages; ++m) {
      bool user = m % 2 == 0;
      // The conversation's number at the end keeps ids distinct across files: message 3 of
      // conversation 2 is msg_1700000003_2. Times rise by a second a message, and the last one
      // falls a second before updatedAt.
      Json msg{{"id", "msg_" + std::to_string(1700000000 + m) + "_" + std::to_string(t)},
               {"role", user ? "user" : "assistant"},
               {"text", text_of(user ? 160 : 1200, t + m)},
               {"ts", updated - messages + m}};
      if (user) {
        msg["annotations"] = Json::array();
      } else {
        msg["summary"] = "AI (Gemini) replied";
        msg["changedFiles"] = Json::array();
        msg["provider"] = "Gemini";
        msg["usage"] = nullptr;
      }
      msgs.push_back(std::move(msg));
    }
    Json thread{{"id", id},           {"title", text_of(30, t)}, {"pdfPath", pdf},
                {"pdfName", "paper.pdf"}, {"agyConversationId", ""}, {"messages", msgs},
                {"replyNotes", Json::array()}, {"createdAt", updated - 1000}, {"updatedAt", updated}};
    write(chats / "threads" / (std::string(id) + ".json"), thread);
    // The index entry carries the message count in place of the messages.
    list.push_back(Json{{"id", id},
                        {"title", thread["title"]},
                        {"pdfPath", pdf},
                        {"pdfName", "paper.pdf"},
                        {"messageCount", messages},
                        {"createdAt", updated - 1000},
                        {"updatedAt", updated}});
  }
  // The first entry is the newest; with no threads the id is empty and an index with an empty list
  // is still written.
  std::string active = threads > 0 ? list[0]["id"].get<std::string>() : "";
  write(chats / "index.json", Json{{"activeThreadId", active},
                                   {"threads", list},
                                   {"migratedLegacyKeys", Json::array()},
                                   {"migratedGlobalIds", Json::array()}});
  std::cout << active << "\n";
  return 0;
}

// Every call opens and parses each file again, so no call gains from the parsing of an earlier
// one.
int read(long calls, const std::vector<std::string>& files) {
  for (long i = 0; i < calls; ++i) {
    Json docs = Json::array();
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      std::stringstream buf;
      buf << in.rdbuf();
      // With exceptions off, bad JSON comes back as a discarded value. A file that can't be opened
      // leaves empty text, which ends the same way, with exit code 1.
      Json v = Json::parse(buf.str(), nullptr, false);
      if (v.is_discarded()) return 1;
      docs.push_back(std::move(v));
    }
    // A dump without indentation escapes line breaks inside strings, so the newline added below is
    // the only one in the answer.
    std::string out = Json{{"ok", std::move(docs)}}.dump();
    out.push_back('\n');
    std::fwrite(out.data(), 1, out.size(), stdout);
    // Hands over each answer before the next call starts; output to a pipe would otherwise wait in
    // the buffer.
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "make") return make(args[1], std::stoi(args[2]), std::stoi(args[3]));
  // At least one file is required, while a count of zero or less prints nothing and succeeds.
  if (args.size() >= 3 && args[0] == "read")
    return read(std::stol(args[1]), std::vector<std::string>(args.begin() + 2, args.end()));
  std::fputs("usage: bench_chats_files make PROJECT THREADS MESSAGES | read CALLS FILE...\n", stderr);
  return 2;
}
