// The baseline of the dispatch benchmark: reads one JSON value a line and writes it back
// wrapped as {"ok": VALUE}, one line a call, flushed like the test host's answers.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <string>

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    auto value = nlohmann::json::parse(line, nullptr, false);
    std::string out = nlohmann::json{{"ok", value}}.dump();
    out.push_back('\n');
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  }
  return 0;
}
