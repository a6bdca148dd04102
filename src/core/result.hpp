// Failures inside the back end are message texts carried up to the tool handler.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace state {

// Empty on success, the failure's text otherwise: `if (auto err = write(...)) return fail(*err);`
using ErrorText = std::optional<std::string>;

// A value or the text of why there is none.
template <typename T>
class Result {
 public:
  static Result ok(T value) { return Result(std::move(value), {}); }
  static Result fail(std::string error) { return Result(std::nullopt, std::move(error)); }

  bool has_value() const { return value_.has_value(); }
  explicit operator bool() const { return has_value(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  const std::string& error() const { return error_; }

 private:
  Result(std::optional<T> value, std::string error) : value_(std::move(value)), error_(std::move(error)) {}
  std::optional<T> value_;
  std::string error_;
};

}  // namespace state
