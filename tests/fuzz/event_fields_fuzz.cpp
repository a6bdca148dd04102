// The event-line field reader against the tree parse it stands in for: on any valid UTF-8
// line it accepts exactly the lines that state::parse_json of the trimmed line reads as an
// object, and every member it gives (texts, booleans, nested objects, objects in arrays,
// whole values) is the tree's. Of a repeated key the tree keeps the last, and so must it.
#include "cli_providers/event_fields.hpp"
#include "core/text.hpp"
#include "fuzz_files.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace cp = cli_providers;
using state::Json;

namespace {

void compare(const cp::EventFields& f, const Json& tree, int depth) {
  for (const auto& [key, value] : tree.items()) {
    CHECK(f.has(key));
    CHECK(f.value(key) == value);
    CHECK(f.text(key) == (value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt));
    if (value.is_string()) CHECK(f.text_is(key, value.get<std::string>()));
    CHECK(f.boolean(key) == (value.is_boolean() ? std::optional<bool>(value.get<bool>()) : std::nullopt));
    auto object = f.object(key);
    CHECK(object.has_value() == value.is_object());
    if (object && depth < 8) compare(*object, value, depth + 1);
    auto objects = f.objects(key);
    size_t n = 0;
    if (value.is_array())
      for (const Json& element : value)
        if (element.is_object()) {
          CHECK(n < objects.size());
          if (depth < 8) compare(objects[n], element, depth + 1);
          ++n;
        }
    CHECK(objects.size() == n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto fields = cp::EventFields::read(line);
  if (!state::is_valid_utf8(line)) {
    CHECK(!fields);
    return 0;
  }
  auto tree = state::parse_json(state::trim_unicode(line));
  CHECK(fields.has_value() == (tree && tree->is_object()));
  if (fields) compare(*fields, *tree, 0);
  return 0;
}
