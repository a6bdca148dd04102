// How the self-test reads tool answers and decides a check: values by key path (missing
// reads as null), exact JSON equality (an integer 3 is not 3.0), and a failed check as an
// exception that carries the line the run prints after "[FAIL] ".
#pragma once

#include "core/json.hpp"

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

namespace selftest {

using state::Json;

struct CheckFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The value at `path`; null when a key is missing or a step meets something that is not
// an object.
const Json& at(const Json& value, std::initializer_list<std::string_view> path);
// The path as "a.b.c", for messages.
std::string path_text(std::initializer_list<std::string_view> path);

// Equal values of the same JSON type all the way down; integers of either sign agree,
// a floating-point number never equals an integer.
bool json_equal_exact(const Json& a, const Json& b);

// One line, however the value is nested.
std::string render(const Json& value);

// Throws CheckFailed(message) unless `ok`.
void check(bool ok, const std::string& message);
// `what` names the value: the message is "<what>: expected <e>, got <a>", or `message`
// when one is given.
void check_eq(const Json& actual, const Json& expected, const std::string& what, std::string_view message = {});
// The value as a string or an array, else CheckFailed naming it.
const std::string& require_string(const Json& value, const std::string& what);
const Json& require_array(const Json& value, const std::string& what);
bool contains(std::string_view text, std::string_view part);
// An array element equal (exactly) to the text.
bool has_element(const Json& array, std::string_view text);

// A test seam: the next check fails whatever it finds (see TWV_SELFTEST_FAIL_SCENARIO).
void force_next_check_failure();

}  // namespace selftest
