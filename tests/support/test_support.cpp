#include "test_support.hpp"

#include "app/dispatcher.hpp"
#include "core/ids.hpp"
#include "platform/dialogs.hpp"
#include "platform/process.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testing_support {

TempDir::TempDir() {
  path_ = fs::temp_directory_path() / ("ostri_test_" + state::uuid_hex_prefix(12));
  fs::create_directories(path_);
  path_ = fs::canonical(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

namespace {

void apply_env(const std::map<std::string, std::optional<std::string>>& values) {
  for (const auto& [name, value] : values) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
}

}  // namespace

ScopedEnv::ScopedEnv(const std::map<std::string, std::optional<std::string>>& changes) {
  for (const auto& [name, value] : changes) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  apply_env(changes);
}

ScopedEnv::~ScopedEnv() { apply_env(saved_); }

fs::path write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

state::SharedState make_state(const fs::path& data_dir, std::optional<fs::path> target,
                              std::shared_ptr<platform::Dialogs> dialogs) {
  return state::AppState::create(data_dir, std::move(target), std::move(dialogs));
}

Json call_tool(const state::SharedState& st, std::string_view name, const Json& args) {
  return app::dispatch_tool_inner(st, name, args);
}

Json request(std::string_view command, Json args) {
  return Json{{"cmd", std::string(command)}, {"args", std::move(args)}};
}

Json tool_request(std::string_view name, Json arguments) {
  return request("dispatch_tool", Json{{"name", std::string(name)}, {"arguments", std::move(arguments)}});
}

HostRun run_host_batch(const fs::path& data_dir, const std::vector<Json>& requests,
                       const std::vector<std::string>& extra_args,
                       const std::map<std::string, std::optional<std::string>>& env) {
  platform::ProcessSpec spec;
  spec.program = OSTRI_HOST_PATH;
  spec.args = {"--data-dir", data_dir.string(), "--batch"};
  spec.args.insert(spec.args.end(), extra_args.begin(), extra_args.end());
  std::string input;
  for (const Json& r : requests) input += state::dump_compact(r) + "\n";
  spec.stdin_data = input;
  spec.env = env;
  spec.timeout = std::chrono::seconds(120);
  platform::ProcessResult r = platform::run_process(spec);
  HostRun run;
  run.exit_code = r.exit_code;
  run.stderr_text = r.err;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    auto parsed = state::parse_json(line);
    run.answers.push_back(parsed ? *parsed : Json{{"unparsed", line}});
  }
  return run;
}

}  // namespace testing_support
