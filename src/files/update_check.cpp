/*
 * Asks a manifest address for the latest version and compares it with the running one. The request
 * blocks, so the command thread is handed off first; the reply then passes the status and JSON
 * checks before its fields are read. A failure on the way is still an ordinary answer, with
 * `checked` false and an error text. Version texts are compared as three numbers, so wording after
 * the third has no effect.
 */
#include "files/update_check.hpp"

#include "core/command_thread.hpp"
#include "core/identity.hpp"
#include "core/text.hpp"
#include "core/tool_result.hpp"
#include "platform/http.hpp"

#include <charconv>
#include <chrono>
#include <string>

// Build settings (CMake: OSTRI_UPDATE_MANIFEST_URL, OSTRI_UPDATE_DOWNLOAD_URL).
#ifndef OSTRI_UPDATE_MANIFEST_URL
#define OSTRI_UPDATE_MANIFEST_URL "https://download.ostrivane.app/latest.json"
#endif
#ifndef OSTRI_UPDATE_DOWNLOAD_URL
// Given as `downloadUrl` when the manifest has no usable text for it.
#define OSTRI_UPDATE_DOWNLOAD_URL "https://download.ostrivane.app/"
#endif

namespace files {
namespace {

using state::Json;

// "+"? digits, nothing else, below 2^64.
bool read_u64(std::string_view piece, uint64_t& out) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return false;
  for (char ch : piece)
    if (ch < '0' || ch > '9') return false;
  // from_chars reports a value of 2^64 or more as out of range, which makes the piece no number.
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), out);
  return ec == std::errc() && end == piece.data() + piece.size();
}

// A manifest string, trimmed; nothing when the key is missing or not a string.
std::optional<std::string> manifest_text(const Json& manifest, std::string_view key) {
  // A blank string gives an empty text, not nothing, so the callers' value_or defaults stand in
  // only for a missing key or another type.
  const Json* v = state::json_get(manifest, key);
  if (!v || !v->is_string()) return std::nullopt;
  return state::trim_unicode(v->get_ref<const std::string&>());
}

// Sent as a successful envelope: the page tells a failed check by `checked`, and `hasUpdate` is
// false so that no update is offered.
Json failed(std::string error) {
  return state::bare_ok(Json{{"checked", false},
                             {"currentVersion", state::kVersion},
                             {"error", std::move(error)},
                             {"hasUpdate", false}});
}

}  // namespace

SemverTuple parse_semver_tuple(std::string_view text) {
  std::string t = state::trim_unicode(text);
  std::string_view rest(t);
  while (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);
  while (!rest.empty() && rest.front() == 'V') rest.remove_prefix(1);
  SemverTuple out{0, 0, 0};
  size_t found = 0, start = 0;
  // "-" separates like ".", and the loop ends at the third number: "v1.10.0-beta.2" gives (1, 10,
  // 0), the same as "1.10.0".
  while (found < 3 && start <= rest.size()) {
    size_t end = rest.find_first_of(".-", start);
    if (end == std::string_view::npos) end = rest.size();
    uint64_t n = 0;
    // A piece that is no number takes no place in the result: "1.10-rc.2" skips "rc" and gives (1,
    // 10, 2).
    if (read_u64(rest.substr(start, end - start), n)) out[found++] = n;
    start = end + 1;
  }
  return out;
}

std::string manifest_url_for(const Json& args) {
  if (const Json* given = state::json_get(args, "url"); given && given->is_string()) {
    std::string trimmed = state::trim_unicode(given->get_ref<const std::string&>());
    if (!trimmed.empty()) return trimmed;
  }
  return OSTRI_UPDATE_MANIFEST_URL;
}

Json handle_check_app_update(const Json& args) {
  platform::HttpRequest request;
  request.url = manifest_url_for(args);
  request.user_agent = std::string(state::kProductName) + "/" + state::kVersion;
  request.timeout = std::chrono::milliseconds(5000);
  request.headers = {{"Accept", ""}};  // the user agent is the one header the request carries
  // Up to five seconds on the network: the commands behind this one (a save among them) are
  // served meanwhile.
  state::hand_off_command_thread();
  auto response = platform::http_request(request);
  if (!response) return failed(response.error());
  // Any status outside 200 to 299 ends the check, before the body is parsed.
  if (response->status < 200 || response->status > 299) return failed("HTTP " + std::to_string(response->status));
  auto parsed = state::parse_json(response->body);
  if (!parsed) return failed("Invalid update manifest format");

  // A manifest that is not an object reads as one without keys.
  const Json manifest = parsed->is_object() ? *parsed : Json::object();
  // Without a version text the running version stands in, which compares as equal and so gives no
  // update.
  std::string latest = manifest_text(manifest, "version").value_or(state::kVersion);
  std::string download;
  // The key's presence decides, not its type: a `downloadUrl` of null leads to the build's
  // address, and `url` is not tried.
  if (manifest.contains("downloadUrl"))
    download = manifest_text(manifest, "downloadUrl").value_or(OSTRI_UPDATE_DOWNLOAD_URL);
  else
    download = manifest_text(manifest, "url").value_or(OSTRI_UPDATE_DOWNLOAD_URL);
  std::string notes = manifest_text(manifest, "notes").value_or("");

  // Arrays compare number by number from the left, so (1, 10, 0) is newer than (1, 9, 9), although
  // "1.10.0" sorts before "1.9.9" as text.
  bool newer = parse_semver_tuple(latest) > parse_semver_tuple(state::kVersion);
  return state::bare_ok(Json{{"checked", true},
                             {"currentVersion", state::kVersion},
                             {"downloadUrl", download},
                             {"hasUpdate", newer},
                             {"latestVersion", latest},
                             {"notes", notes}});
}

}  // namespace files
