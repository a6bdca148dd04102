/*
 * Runs one HTTP request through libcurl and blocks until it ends. http_request sets up an easy
 * handle and perform drives it, while curl calls back into on_write, on_header and on_progress.
 * These share a Transfer on the caller's stack, where they fill the response and note why they
 * stopped. Once perform returns, those notes and curl's code are turned into the response or one
 * failure text.
 */
#include "platform/http.hpp"

#include "core/text.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace platform {
namespace {

// curl's global setup must come before any handle is made, and call_once keeps concurrent first
// requests from running it twice.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The two flags exist because curl reports both stops with the same write error; http_request
// reads them to tell which it was.
struct Transfer {
  const HttpRequest* request;
  HttpResponse* response;
  bool stopped_by_reader = false;
  bool over_limit = false;
  std::uintmax_t taken = 0;
};

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  const std::uintmax_t limit = t->request->max_body_bytes;
  // The piece that would cross the limit is dropped whole. With a limit of 100 and 90 taken, 20
  // more bytes stop the transfer and 90 stay; 10 more would still pass.
  if (limit && (t->taken + n > limit)) {
    t->over_limit = true;
    return 0;  // makes curl stop with CURLE_WRITE_ERROR
  }
  t->taken += n;
  if (t->request->on_body) {
    if (!t->request->on_body(std::string_view(data, n))) {
      t->stopped_by_reader = true;
      return 0;  // makes curl stop with CURLE_WRITE_ERROR
    }
  } else {
    t->response->body.append(data, n);
  }
  return n;
}

// curl calls this once for each header line, the status line and the closing blank line included;
// those two normally have no colon and store nothing.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (state::starts_with(line, "HTTP/")) t->response->headers.clear();  // a new answer (100, redirects)
  // Split at the first colon only, so a value such as a URL keeps its own. "Content-Type:
  // text/html" is stored as "content-type" and "text/html".
  size_t colon = line.find(':');
  if (colon != std::string_view::npos)
    t->response->headers.emplace_back(state::ascii_lower(line.substr(0, colon)),
                                      state::trim_ascii(line.substr(colon + 1)));
  return n;
}

// A nonzero return makes curl end with CURLE_ABORTED_BY_CALLBACK, the same code perform uses, so
// both ways of cancelling give one error text.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return (t->request->cancel && t->request->cancel->load()) ? 1 : 0;
}

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiFree {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// Runs the transfer on a multi handle, waking at least every kCancelPoll to look at the
// cancel flag: the progress callback alone may wait a second on a silent connection.
CURLcode perform(CURL* c, const std::atomic<bool>* cancel) {
  std::unique_ptr<CURLM, MultiFree> multi(curl_multi_init());
  if (!multi) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(multi.get(), c) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  int running = 1;
  while (running) {
    // Checked before the first step too, so a flag already set stops the request before anything
    // is sent.
    if (cancel && cancel->load()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    // Leaves at once when the transfer is done, without one more poll.
    if (!running) break;
    int ready = 0;
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(kCancelPoll.count()), &ready);
  }
  int left = 0;
  // The transfer's own outcome arrives only as a message here; without this loop a refused
  // connection would still read as CURLE_OK.
  while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) result = msg->data.result;
  // The easy handle must leave the multi handle before either is cleaned up, and it stays usable
  // for the status query afterwards.
  curl_multi_remove_handle(multi.get(), c);
  return result;
}

struct Reason {
  long status;
  std::string_view phrase;
};
constexpr Reason kReasons[] = {
    {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
    {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"}, {204, "No Content"},
    {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"}, {208, "Already Reported"},
    {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
    {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
    {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
    {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {407, "Proxy Authentication Required"},
    {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"},
    {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
    {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
    {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
    {424, "Failed Dependency"}, {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
    {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
    {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"}, {508, "Loop Detected"}, {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

}  // namespace

// Codes not in the table, 306 for one, give an empty phrase.
std::string_view http_reason_phrase(long status) {
  for (const Reason& r : kReasons)
    if (r.status == status) return r.phrase;
  return "";
}

// Names were lowered on arrival and the match is exact, so "Content-Type" finds nothing. Of
// repeated headers the first is returned.
std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return "";
}

state::Result<HttpResponse> http_request(const HttpRequest& request) {
  global_init_once();
  std::unique_ptr<CURL, EasyFree> curl(curl_easy_init());
  if (!curl) return state::Result<HttpResponse>::fail("the HTTP client could not be created");

  HttpResponse response;
  Transfer transfer{&request, &response};
  char error[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Holds for redirects as well, so an answer cannot send the client on to a file: address.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals for time-outs, which would be unsafe in a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 is the value that makes curl match the certificate against the host name.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  // At 0 the option is left alone and curl's own connect limit applies.
  if (request.connect_timeout.count() > 0)
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  if (!request.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  // Answers come as sent: no Accept-Encoding of our own, no decoding surprises.
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  // curl calls on_progress only while NOPROGRESS is 0, so it is turned on just for requests that
  // can be cancelled.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, request.cancel ? 0L : 1L);
  if (request.max_body_bytes)
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));

  if (request.method == "GET" && request.body.empty()) {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    // POSTFIELDS below already makes the request a POST; this changes only the method word, so a
    // PUT or DELETE, or a GET with a body, takes the same route.
    if (request.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // curl keeps this pointer and does not copy the bytes; the caller's request outlives the
    // blocking call. The explicit size lets a body contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }

  curl_slist* list = nullptr;
  std::string auth;
  if (!request.bearer_token.empty()) {
    auth = "Authorization: Bearer " + request.bearer_token;
    // curl_slist_append copies the string, which is why the temporary lines in the loop below may
    // go.
    list = curl_slist_append(list, auth.c_str());
  }
  for (const auto& [name, value] : request.headers) {
    // "Name:" with nothing after it tells curl to leave out a header it would add itself.
    std::string line = value.empty() ? name + ":" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  // curl adds "Expect: 100-continue" to larger bodies; servers that stall on it gain nothing.
  if (!request.body.empty()) list = curl_slist_append(list, "Expect:");
  // Owns the list until the function returns: curl reads it during the transfer and does not free
  // it.
  std::unique_ptr<curl_slist, SlistFree> header_list(list);
  if (list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);

  CURLcode rc = perform(c, request.cancel);
  // The header lines hold secrets; curl's texts never quote them, but wipe our copy anyway.
  std::fill(auth.begin(), auth.end(), '\0');
  if (rc != CURLE_OK) {
    // The specific causes are tested first, as curl's own text for them would speak only of a
    // callback or a failed write.
    if (rc == CURLE_ABORTED_BY_CALLBACK) return state::Result<HttpResponse>::fail("the request was cancelled");
    if (transfer.over_limit || rc == CURLE_FILESIZE_EXCEEDED)
      return state::Result<HttpResponse>::fail(std::string(kBodyOverLimitText));
    if (transfer.stopped_by_reader) return state::Result<HttpResponse>::fail("the transfer was stopped by its reader");
    if (request.address_free_errors) {
      if (rc == CURLE_OPERATION_TIMEDOUT) return state::Result<HttpResponse>::fail("the request timed out");
      return state::Result<HttpResponse>::fail(curl_easy_strerror(rc));
    }
    // The buffer has the more detailed text but may stay empty, so the fixed description stands
    // in.
    std::string text = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
    return state::Result<HttpResponse>::fail(state::trim_ascii(text));
  }
  // After followed redirects this is the status of the last answer; a 404 or 500 still returns ok.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return state::Result<HttpResponse>::ok(std::move(response));
}

}  // namespace platform
