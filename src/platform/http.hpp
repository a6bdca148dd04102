// Blocking HTTP(S) requests through libcurl: one call, one answer or the client's own
// description of why there is none. Shared by the update check and the AI providers.
#pragma once

#include "core/result.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::string body;  // sent when not empty, or whenever the method is not GET
  std::string user_agent;
  std::string bearer_token;  // "Authorization: Bearer ..." when not empty
  // Extra request headers; like the bearer token, never part of an error text. An empty
  // value removes a header the client would send of its own accord (e.g. Accept).
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds timeout{30000};  // the whole exchange; 0 = no limit
  std::chrono::milliseconds connect_timeout{0};
  bool follow_redirects = false;
  // Streaming: called with each piece of the body as it arrives (the answer's body then
  // stays empty); returning false stops the transfer.
  std::function<bool(std::string_view)> on_body;
  // Set from another thread to stop the transfer; it ends within kCancelPoll.
  const std::atomic<bool>* cancel = nullptr;
  // Failure texts are then libcurl's fixed descriptions, which never name the address,
  // its host or port (an address may carry a key in its query).
  bool address_free_errors = false;
  // The most body bytes taken (0: no limit). A longer answer fails with kBodyOverLimitText,
  // as soon as its Content-Length says so or its bytes pass the limit; no more of it is read.
  std::uintmax_t max_body_bytes = 0;
};

inline constexpr std::string_view kBodyOverLimitText = "the answer is larger than the limit";

// How often a transfer looks at its cancel flag while it waits for the network.
inline constexpr std::chrono::milliseconds kCancelPoll{50};

struct HttpResponse {
  long status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string header(std::string_view name) const;  // "" when absent; name in lower case
};

// Fails only when no answer came back (no connection, TLS, time-out, unusable address,
// cancelled); any status code is an answer. Only http and https addresses are used, TLS
// peers and host names are verified, and redirects are followed only when asked.
state::Result<HttpResponse> http_request(const HttpRequest& request);

// The standard reason phrase of a status code ("Too Many Requests"), "" when unknown.
std::string_view http_reason_phrase(long status);

}  // namespace platform
