// The few members an agent's event reader takes from one JSON event line, read on demand.
//
// Agents print hundreds of megabytes of event lines, and a reader takes three or four
// members of each, most often the first ones ("type", then "item" and its "type"). A tree
// of the whole line (nlohmann builds a map node and a string for every member, and its SAX
// reader still decodes every string) kept a turn's output to a twentieth of a pipe's speed.
// This reader walks an object only as far as the members asked for, remembers what it has
// passed, and checks and decodes only what it gives: a text it returns is valid UTF-8 with
// its escapes checked, a value it builds is checked as strictly as state::parse_json
// checks. What lies past the last member asked for is never read, so a line whose tail is
// broken still gives the members before it, and of a key given twice the first counts.
// Its fuzz target compares it with the tree on every line the tree reads.
#pragma once

#include "core/json.hpp"

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace usage {

class EventFields {
 public:
  // Whether the line is known to be valid UTF-8 (an agent runner checks every line as it is
  // read): then its texts are not checked again.
  enum class Utf8 { Unchecked, Valid };
  // The object that `line` holds, Unicode white space around it allowed; nothing when the
  // line does not begin with "{". The reader points into `line`, which must outlive it.
  static std::optional<EventFields> read(std::string_view line, Utf8 utf8 = Utf8::Unchecked);

  // A member that is a text, decoded; nothing when it is missing, of another kind, or not
  // a valid JSON text (a bad escape, a raw control character, invalid UTF-8).
  std::optional<std::string> text(std::string_view key) const;
  // The same without a copy: a view into the line, or into `scratch` when the text has an
  // escape to decode (valid while both live and `scratch` is not changed).
  std::optional<std::string_view> text_view(std::string_view key, std::string& scratch) const;
  // Whether the member is a text equal to `expected`.
  bool text_is(std::string_view key, std::string_view expected) const;
  std::optional<bool> boolean(std::string_view key) const;
  // A member that is an object, read the same way.
  std::optional<EventFields> object(std::string_view key) const;
  // The elements of a member that is an array which are objects, in order (up to the first
  // element that is not valid JSON).
  std::vector<EventFields> objects(std::string_view key) const;
  // A member built as a tree, when it is valid JSON: for the small ones a reader hands on
  // whole (usage counters).
  std::optional<state::Json> value(std::string_view key) const;
  bool has(std::string_view key) const { return find(key) != nullptr; }
  // Every member in order, its key decoded, with its value's text, when the whole object is
  // valid JSON (checked as value() checks); nothing otherwise. For the small objects a
  // reader takes whole without a tree (usage counters), where, as in a tree, the last of a
  // repeated key counts.
  struct Members {
    std::vector<std::pair<std::string_view, std::string_view>> list;  // key, value's text
    std::list<std::string> decoded_keys;  // of the keys written with an escape: list's keys point here
  };
  std::optional<Members> members() const;

 private:
  struct Member {
    const char* key;        // as written between the quotes
    uint32_t key_size;
    bool key_escaped;       // holds a backslash: compared decoded
    const char* value;      // where the value begins
    const char* value_end;  // past it; nullptr until a later member is looked for
  };
  // An event has a handful of members: these many are kept without an allocation.
  static constexpr size_t kInline = 6;

  // Only the reader makes one (the constructor is public for std::optional's in-place
  // construction: a reader built aside and moved in copies its whole record).
  struct Made {
    explicit Made() = default;
  };

 public:
  EventFields(Made, const char* first, const char* end, bool valid_utf8)
      : open_(first - 1), next_(first), end_(end), valid_utf8_(valid_utf8) {}

 private:
  const Member* find(std::string_view key) const;
  // Reads the next member into the record; nullptr when there is none (or the text broke).
  const Member* read_next() const;
  Member& last() const { return more_.empty() ? recorded_[count_ - 1] : more_.back(); }
  std::string_view value_text(const Member& m) const;

  // What has been passed: the members so far, in order (left uninitialised past count_).
  mutable Member recorded_[kInline];
  mutable size_t count_ = 0;
  mutable std::vector<Member> more_;  // past kInline members
  const char* open_;                  // the object's "{"
  mutable const char* next_;          // where the member after the last recorded one begins; nullptr: none
  const char* end_;                   // where the line ends
  bool valid_utf8_;                   // the line is known to be valid UTF-8
};

}  // namespace usage
