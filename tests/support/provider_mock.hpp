// A loopback stand-in for the three web AI providers (Gemini, OpenAI-compatible,
// Anthropic): it records every request and answers with what the test set, in the
// providers' own shapes. A stalled answer waits until release() (or ten seconds).
#pragma once

#include "loopback_server.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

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
      }
      if (stall_before_headers) wait_for_release();
      res.status = status;
      if (!location.empty()) res.set_header("Location", location);
      if (stall_mid_body) {
        res.set_chunked_content_provider("application/json", [this](size_t, httplib::DataSink& sink) {
          sink.write("{\"choices\":[", 12);
          wait_for_release();
          sink.done();
          return true;
        });
        return;
      }
      res.set_content(body, content_type);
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
  std::string base() const { return server_.url(""); }
  int port() const { return server_.port(); }

  int status = 200;
  std::string body = "{}";
  std::string content_type = "application/json";
  std::string location;
  bool stall_before_headers = false;
  bool stall_mid_body = false;

 private:
  void wait_for_release() {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
  }
  std::mutex m_;
  std::condition_variable cv_;
  bool released_ = false;
  Seen seen_;
  LoopbackServer server_;
};

}  // namespace testing_support
