#include "fuzz_env.hpp"

#include "fuzz_files.hpp"

#include "core/ids.hpp"
#include "core/json.hpp"
#include "platform/dialogs.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#ifndef OSTRI_SOURCE_DIR
#error OSTRI_SOURCE_DIR must name the source tree
#endif

namespace fuzz_support {
namespace {

const char kMainTex[] =
    "\\documentclass{article}\n"
    "\\begin{document}\n"
    "\\section{One}\\label{sec:one}\n"
    "Hello from the fuzzed project, see \\ref{sec:one} and \\cite{knuth}.\n"
    "\\input{sub/a}\n"
    "\\end{document}\n";
const char kSubTex[] = "A second line from the sub-folder.\n";
const char kBib[] = "@book{knuth, title={The TeXbook}, author={Knuth, Donald}, year={1984}}\n";
// A whole 1x1 PNG.
const char kPngB64[] = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";
// Stands in for the PDF only when no pdflatex is installed.
const char kTinyPdf[] =
    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz environment: %s\n", what.c_str());
  std::abort();
}

// A loopback port bound by this process and never listened on: every connection to it is
// refused at once, and no other program can take it while the fuzzer runs.
int refused_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    fail("no loopback port");
  return ntohs(addr.sin_port);  // the socket stays open for the life of the process
}

void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

}  // namespace

const std::string& sentinel_text() {
  static const std::string token = [] {
    std::random_device rd;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%08x%08x", rd(), rd());
    return "OUTSIDE-" + std::string(hex);
  }();
  return token;
}

bool holds_sentinel(std::string_view text) {
  const std::string& token = sentinel_text();
  for (size_t i = 0; i + token.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < token.size() && text[i + k] == token[k]) ++k;
    if (k == token.size()) return true;
  }
  return false;
}

FuzzEnv& FuzzEnv::get() {
  // Never destroyed: detached job threads may outlive main. Its scratch folder goes at a
  // normal exit (every input waited for its jobs).
  static FuzzEnv* env = new FuzzEnv();
  return *env;
}

FuzzEnv::FuzzEnv() {
  // In memory where it can be: every document write ends with fsync, which costs nothing
  // there and most of an input's time on a disk.
  base_ = scratch_folder("dispatch");
  run_ = base_ / "run";
  fs::create_directories(run_ / "bin");

  // The sentinel, dated in the past so that any write shows.
  write_file(outside() / "secret.tex", sentinel_text() + "\n");
  write_file(outside() / "dir/inner.tex", sentinel_text() + " inner\n");
  write_file(outside() / "secret.pdf", std::string(kTinyPdf) + "%" + sentinel_text() + "\n");

  // The PDF and its SyncTeX file, made once by real TeX in the very folder every input's
  // project lives in, so the SyncTeX file names the right sources.
  pdf_bytes_ = kTinyPdf;
  write_project();
  std::string cmd = "cd '" + project().string() +
                    "' && pdflatex -interaction=nonstopmode -synctex=1 main.tex >/dev/null 2>&1 </dev/null";
  if (std::system(cmd.c_str()) == 0 && fs::exists(project() / "main.pdf")) {
    pdf_bytes_ = file_text(project() / "main.pdf");
    synctex_bytes_ = file_text(project() / "main.synctex.gz");
  } else {
    std::fprintf(stderr, "fuzz environment: no pdflatex, the project's PDF is a placeholder\n");
  }

  // bin/: the only PATH. The TeX engines are the fake engine (a real compile is far too slow
  // for a fuzzer; the compile tools' argument checks still run in full), synctex is real,
  // the agent command lines, the terminal and the URL opener are the tests' fakes, and the
  // few tools the fake scripts use are linked in. No real agent or browser is found.
  const fs::path fakes = fs::path(OSTRI_SOURCE_DIR) / "tests/fakes";
  auto link = [&](const fs::path& target, const std::string& name) {
    std::error_code ec;
    fs::create_symlink(target, run_ / "bin" / name, ec);
  };
  for (const char* engine : {"pdflatex", "xelatex", "lualatex", "latexmk", "bibtex", "biber", "makeindex"})
    link(fakes / "tex-fake-engine", engine);
  for (const char* agent : {"codex", "claude", "gemini", "agy"}) {
    // Real copies, as the agent finders may look through links.
    fs::copy_file(fakes / "fake-agent", run_ / "bin" / agent, fs::copy_options::overwrite_existing);
    fs::permissions(run_ / "bin" / agent, fs::perms::owner_all);
  }
  link(fakes / "x-terminal-emulator", "x-terminal-emulator");
  link(fakes / "xdg-open", "xdg-open");
  for (const char* tool : {"sh", "bash", "cat", "basename", "dirname", "mkdir", "sleep", "head", "tr", "seq", "env"}) {
    for (const char* dir : {"/usr/bin/", "/bin/"}) {
      if (fs::exists(std::string(dir) + tool)) {
        link(std::string(dir) + tool, tool);
        break;
      }
    }
  }
  if (fs::exists("/usr/bin/synctex")) link("/usr/bin/synctex", "synctex");

  const std::string proxy = "http://127.0.0.1:" + std::to_string(refused_loopback_port());
  set("PATH", (run_ / "bin").string());
  set("HOME", (run_ / "home").string());
  set("XDG_CONFIG_HOME", (run_ / "xdg/config").string());
  set("XDG_DATA_HOME", (run_ / "xdg/data").string());
  set("XDG_CACHE_HOME", (run_ / "xdg/cache").string());
  set("XDG_STATE_HOME", (run_ / "xdg/state").string());
  set("XDG_RUNTIME_DIR", (run_ / "xdg/runtime").string());  // holds no bus socket
  set("TAVRIN_DATA_DIR", data().string());
  set("FAKE_AGENT_DIR", (run_ / "agents").string());
  set("OSTRI_FAKE_TERMINAL_LOG", (run_ / "logs/terminal").string());
  set("OSTRI_FAKE_XDG_LOG", (run_ / "logs/xdg").string());
  set("TEX_FAKE_MODE", "record");
  set("TEX_FAKE_RECORD", "/dev/null");
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "TAVRIN_GEMINI_BASE_URL", "TAVRIN_ANTHROPIC_BASE_URL"})
    set(name, proxy);
  for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "USERPROFILE", "HOMEDRIVE",
                           "HOMEPATH", "APPDATA", "LOCALAPPDATA", "NO_PROXY", "no_proxy", "HTTP_PROXY",
                           "GEMINI_API_KEY", "OPENAI_API_KEY", "ANTHROPIC_API_KEY", "BROWSER", "TWV_LIVE_WEB_DIR",
                           "TWV_SKIP_EXTERNAL_SYNC", "TWV_SELFTEST_FAIL_SCENARIO", "TWV_SELFTEST_SYNCTEX_PDF",
                           "OSTRI_DEVTOOLS", "OSTRI_STARTUP_PROBE"})
    ::unsetenv(name);
  for (const fs::path& p : {outside() / "secret.tex", outside() / "dir/inner.tex", outside() / "secret.pdf",
                            outside() / "dir", outside()}) {
    struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  outside_print_ = outside_fingerprint();
}

void FuzzEnv::write_project() const {
  const fs::path proj = project();
  write_file(proj / "main.tex", kMainTex);
  write_file(proj / "sub/a.tex", kSubTex);
  write_file(proj / "refs.bib", kBib);
  write_file(proj / "fig.png", state::base64_decode(kPngB64).value_or(""));
  write_file(proj / "main.pdf", pdf_bytes_);
  if (!synctex_bytes_.empty()) write_file(proj / "main.synctex.gz", synctex_bytes_);
  std::error_code ec;
  // A way out of the project, for the path checks to refuse.
  fs::create_directory_symlink("../../outside", proj / "out_link", ec);
}

state::SharedState FuzzEnv::fresh_state() {
  // A console or URL opener the last input started runs detached, and may still be writing
  // its log for a few milliseconds: try again for a while before calling it a fault.
  for (int attempt = 0;; ++attempt) {
    std::error_code ec, first;
    for (const auto& entry : fs::directory_iterator(run_, ec)) {
      if (entry.path().filename() == "bin") continue;
      fs::remove_all(entry.path(), ec);
      if (ec && !first) first = ec;
    }
    if (!first) break;
    if (attempt == 200) fail("cannot clear the run folder: " + first.message());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  write_project();
  write_file(run_ / "docs/paper.pdf", pdf_bytes_);
  for (const char* dir : {"data", "home", "xdg/config", "xdg/data", "xdg/cache", "xdg/state", "xdg/runtime",
                          "agents", "logs", "empty"})
    fs::create_directories(run_ / dir);
  return state::AppState::create(data(), std::nullopt, platform::no_dialogs());
}

void FuzzEnv::wait_for_jobs(state::SharedState& st, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (st.use_count() > 1) {
    if (std::chrono::steady_clock::now() > deadline) fail("a background job did not end in time");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string FuzzEnv::outside_fingerprint() const {
  std::string print;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(outside(), ec), end; !ec && it != end; it.increment(ec)) {
    struct stat sb {};
    if (::lstat(it->path().c_str(), &sb) != 0) continue;
    print += it->path().string() + " " + std::to_string(sb.st_mode) + " " + std::to_string(sb.st_mtim.tv_sec) + "." +
             std::to_string(sb.st_mtim.tv_nsec) + " " + std::to_string(sb.st_size) + "\n";
    if (S_ISREG(sb.st_mode)) print += file_text(it->path()) + "\n";
  }
  struct stat sb {};
  ::lstat(outside().c_str(), &sb);
  return print + std::to_string(sb.st_mtim.tv_sec) + "." + std::to_string(sb.st_mtim.tv_nsec);
}

void FuzzEnv::check_documents_parse() const {
  for (const fs::path& root : {data(), project() / ".tavrin"}) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() != ".json" || !it->is_regular_file()) continue;
      std::string text = file_text(it->path());
      if (!state::parse_json(text)) fail("a document that does not parse: " + it->path().string() + "\n" + text.substr(0, 500));
    }
  }
}

void FuzzEnv::check_outside_untouched() const {
  if (outside_fingerprint() != outside_print_) fail("something outside the run folder changed: " + outside().string());
}

void append_scenario(std::string_view program, std::string_view lines) {
  if (program.empty() || program.size() > 20) return;
  for (char c : program)
    if (c < 'a' || c > 'z') return;
  std::ofstream out(FuzzEnv::get().run() / "agents" / (std::string(program) + ".scenario"), std::ios::app | std::ios::binary);
  out.write(lines.data(), static_cast<std::streamsize>(lines.size()));
}

std::string FuzzEnv::confine(std::string_view raw) const {
  std::string_view text = raw;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n')) text.remove_prefix(1);
  if (text.substr(0, 7) == "file://") text.remove_prefix(7);
  if (text.empty()) return std::string(raw);
  // The working folder stays where libFuzzer was started (its corpus and findings paths are
  // relative to it), so a relative path is read against it, as the tools would.
  std::error_code ec;
  fs::path full = (fs::current_path(ec) / fs::path(std::string(text))).lexically_normal();
  std::string run_text = run_.string() + "/";
  if ((full.string() + "/").rfind(run_text, 0) == 0) return std::string(raw);
  std::string flat;
  for (char c : text) flat += (c == '/' || c == '.') ? '_' : c;
  return (run_ / "abs" / flat.substr(0, 200)).string();
}

std::string FuzzEnv::expand(std::string_view text) const {
  const std::pair<std::string, std::string> keys[] = {
      {"@PDF@", main_pdf().string()}, {"@PROJ@", project().string()}, {"@DATA@", data().string()},
      {"@RUN@", run_.string()},       {"@OUT@", outside().string()},  {"@BASE@", base_.string()}};
  std::string out(text);
  for (const auto& [key, value] : keys) out = replaced(std::move(out), key, value);
  return out;
}

}  // namespace fuzz_support
