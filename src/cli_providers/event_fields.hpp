// The few members an agent's event reader takes from one JSON event line, read without
// building the line's value.
//
// Agents print hundreds of megabytes of event lines, and a reader takes three or four
// members of each. nlohmann builds every member of a line (a map node and a string for
// each) and its SAX reader still decodes every string, which kept a turn's output to a
// twentieth of a pipe's speed. This reader checks the line as strictly as the tree parse
// would accept it (one JSON object, valid UTF-8, escapes, numbers, at most kMaxJsonDepth
// levels), remembers where each top-level member lies, and decodes only the members it is
// asked for. Its fuzz target compares it with state::parse_json on every input.
#pragma once

#include "core/json.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli_providers {

class EventFields {
 public:
  // The object that `line` holds, Unicode white space around it allowed (as
  // state::parse_json(state::trim_unicode(line)) would read it); nothing when the line is
  // not valid UTF-8, not JSON, or JSON but no object. The views it gives point into `line`.
  static std::optional<EventFields> read(std::string_view line);

  // A member that is a text, decoded; nothing when it is missing or of another kind. Of a
  // key given twice, the last counts, as in a parsed tree.
  std::optional<std::string> text(std::string_view key) const;
  // Whether the member is a text equal to `expected`, without copying it.
  bool text_is(std::string_view key, std::string_view expected) const;
  std::optional<bool> boolean(std::string_view key) const;
  // A member that is an object, read the same way.
  std::optional<EventFields> object(std::string_view key) const;
  // The elements of a member that is an array which are objects, in order.
  std::vector<EventFields> objects(std::string_view key) const;
  // A member built as a tree: for the small ones a reader hands on whole (usage counters).
  std::optional<state::Json> value(std::string_view key) const;
  bool has(std::string_view key) const { return find(key) != nullptr; }

 private:
  struct Member {
    std::string_view key;    // as written between the quotes
    bool key_escaped;        // holds a backslash: compared decoded
    std::string_view value;  // the value's whole text
  };
  static constexpr size_t kInline = 12;

  EventFields() = default;
  // Indexes an object already checked to be valid JSON.
  static EventFields index(std::string_view object_text);
  void add(const Member& m);
  const Member* find(std::string_view key) const;

  Member inline_[kInline];
  size_t count_ = 0;
  std::vector<Member> more_;  // past kInline members
};

}  // namespace cli_providers
