// A loopback stand-in for the three web AI providers (Gemini, OpenAI-compatible,
// Anthropic): it records every request and answers with what the test set (`body`, or
// what `answer` makes of the request's path), in the providers' own shapes. A stalled
// answer waits until release() (or twenty seconds).
#pragma once

#include "loopback_server.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct Seen {
  int hits = 0;
  std::string method, path, target, body;
  std::map<std::string, std::string> headers;  // without the test server's own entries
};

class ProviderMock {
 public:
  ProviderMock() {
    server_.server().Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(m_);
        seen_.hits++;
        seen_.method = req.method;
        seen_.path = req.path;
        seen_.target = req.target;
        seen_.body = req.body;
        seen_.headers.clear();
        for (const auto& [k, v] : req.headers)
          if (k.rfind("REMOTE_", 0) != 0 && k.rfind("LOCAL_", 0) != 0) seen_.headers[k] = v;
        all_.push_back(seen_);
      }
      cv_.notify_all();
      if (stall_before_headers) wait_for_release();
      res.status = status;
      if (!location.empty()) res.set_header("Location", location);
      if (stream_total > 0) {
        // An endless-looking reply, made as it is sent: a JSON text that never closes.
        res.set_chunked_content_provider("application/json", [this](size_t, httplib::DataSink& sink) {
          const std::string head = R"({"choices":[{"message":{"content":")";
          std::string chunk(1 << 16, 'x');
          size_t sent = 0;
          if (!sink.write(head.data(), head.size())) return false;
          while (sent < stream_total) {
            if (!sink.write(chunk.data(), chunk.size())) return false;  // the client hung up
            sent += chunk.size();
            streamed_ = sent;
          }
          sink.done();
          return true;
        });
        return;
      }
      if (stall_mid_body) {
        res.set_chunked_content_provider("application/json", [this](size_t, httplib::DataSink& sink) {
          sink.write("{\"choices\":[", 12);
          wait_for_release();
          sink.done();
          return true;
        });
        return;
      }
      std::string answered = body;
      if (status == 200 && answer_with_body) answered = answer_with_body(req.path, req.body);
      else if (status == 200 && answer) answered = answer(req.path);
      res.set_content(answered, content_type);
    });
    server_.start();
  }
  ~ProviderMock() {
    release();
    server_.stop();
  }
  void release() {
    {
      std::lock_guard lock(m_);
      released_ = true;
    }
    cv_.notify_all();
  }
  Seen seen() {
    std::lock_guard lock(m_);
    return seen_;
  }
  // Every request so far, in arrival order.
  std::vector<Seen> requests() {
    std::lock_guard lock(m_);
    return all_;
  }
  // Waits until `n` requests have come in.
  bool wait_for_requests(size_t n, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return all_.size() >= n; });
  }
  std::string base() const { return server_.url(""); }
  int port() const { return server_.port(); }

  int status = 200;
  std::string body = "{}";
  std::string content_type = "application/json";
  std::string location;
  bool stall_before_headers = false;
  bool stall_mid_body = false;
  // When set, the answer is a 200 stream of this many body bytes, made while it is sent.
  size_t stream_total = 0;
  // How many of them the client took before it hung up (or all).
  size_t streamed() const { return streamed_.load(); }
  // When set, a 200 answer's body is made from the request's path instead of `body`.
  std::function<std::string(const std::string& path)> answer;
  // The same from the path and the request's body; before `answer` when both are set.
  std::function<std::string(const std::string& path, const std::string& request_body)> answer_with_body;

 private:
  void wait_for_release() {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
  }
  std::mutex m_;
  std::condition_variable cv_;
  bool released_ = false;
  Seen seen_;
  std::vector<Seen> all_;
  std::atomic<size_t> streamed_{0};
  LoopbackServer server_;
};

// `env` with every proxy variable unset, so calls to the mock on loopback go straight to it.
inline std::map<std::string, std::optional<std::string>> without_proxies(
    std::map<std::string, std::optional<std::string>> env) {
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"})
    env[name] = std::nullopt;
  return env;
}

}  // namespace testing_support
