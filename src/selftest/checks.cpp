/*
 * Turns JSON answers into pass-or-throw decisions: `at` walks to a value without throwing on a
 * missing key, `json_equal_exact` compares it, and `check` throws CheckFailed. `check_eq` and the
 * two require functions end in `check`, so a failure forced through the file-wide flag hits
 * whichever of them runs next. References from `at` and the require functions point into the
 * caller's value (or a shared null), so that value must outlive them.
 */
#include "selftest/checks.hpp"

namespace selftest {
namespace {

bool forced_failure = false;

// Consumes the forced failure, if one is waiting.
bool take_forced_failure() {
  bool forced = forced_failure;
  forced_failure = false;
  return forced;
}

[[noreturn]] void fail(const std::string& message) { throw CheckFailed(message); }

}  // namespace

const Json& at(const Json& value, std::initializer_list<std::string_view> path) {
  static const Json null_value;
  const Json* cur = &value;
  for (std::string_view key : path) {
    const Json* next = state::json_get(*cur, key);
    if (!next) return null_value;
    cur = next;
  }
  return *cur;
}

std::string path_text(std::initializer_list<std::string_view> path) {
  std::string out;
  for (std::string_view key : path) {
    if (!out.empty()) out += '.';
    out += key;
  }
  return out;
}

bool json_equal_exact(const Json& a, const Json& b) {
  if (a.is_number_float() != b.is_number_float()) return false;
  // Must come before the type test: a signed 3 and an unsigned 3 have different types but are the
  // same integer here.
  if (a.is_number_integer() && b.is_number_integer()) return a == b;  // signed and unsigned compare by value
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!json_equal_exact(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    // Equal sizes plus every key of `a` found in `b` prove the key sets match, so no search the
    // other way is needed.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !json_equal_exact(*it, *other)) return false;
    }
    return true;
  }
  return a == b;
}

std::string render(const Json& value) { return state::dump_compact(value); }

void check(bool ok, const std::string& message) {
  // The flag is consumed before `ok` is looked at, so a forced failure lasts for one check even
  // when that check would have failed anyway.
  if (take_forced_failure()) fail(message + " (failure forced by TWV_SELFTEST_FAIL_SCENARIO)");
  if (!ok) fail(message);
}

void check_eq(const Json& actual, const Json& expected, const std::string& what, std::string_view message) {
  bool ok = json_equal_exact(actual, expected);
  if (!message.empty()) return check(ok, std::string(message));
  check(ok, what + ": expected " + render(expected) + ", got " + render(actual));
}

const std::string& require_string(const Json& value, const std::string& what) {
  // The type is checked first because `get_ref` on a value of another type throws the JSON
  // library's own error, which would not name the value.
  check(value.is_string(), what + " must be a string, got " + render(value));
  return value.get_ref<const std::string&>();
}

const Json& require_array(const Json& value, const std::string& what) {
  check(value.is_array(), what + " must be an array, got " + render(value));
  return value;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool has_element(const Json& array, std::string_view text) {
  if (!array.is_array()) return false;
  for (const Json& e : array)
    if (e.is_string() && e.get_ref<const std::string&>() == text) return true;
  return false;
}

void force_next_check_failure() { forced_failure = true; }

}  // namespace selftest
