// The on-demand event-line reader against the tree parse it stands in for. On any input it
// must not fail, and every text it gives must be valid UTF-8 (it reaches the page as JSON).
// On a line that state::parse_json reads as an object with no key repeated in any of its
// objects, every member of the tree must read the same through it: texts, booleans, nested
// objects, the objects of arrays, and whole values. On any line, the usage parsers read a
// "usage" object through it as they read that member's tree.
#include "usage/event_fields.hpp"
#include "usage/token_usage.hpp"
#include "core/text.hpp"
#include "fuzz_files.hpp"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using state::Json;

namespace {

// Whether some object of the text repeats a key (the tree keeps the last, the reader the first).
struct RepeatedKeys : nlohmann::json_sax<Json> {
  std::vector<std::set<std::string>> open;
  bool repeated = false;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    open.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    if (!open.back().insert(k).second) repeated = true;
    return true;
  }
  bool end_object() override {
    open.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

void check_texts(const usage::EventFields& f, const std::vector<std::string>& keys) {
  for (const std::string& key : keys)
    if (auto t = f.text(key)) CHECK(state::is_valid_utf8(*t));
}

void compare(const usage::EventFields& f, const Json& tree, int depth) {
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

Json usage_value(const std::optional<usage::TokenUsage>& u) { return u ? u->to_value() : Json(); }

void compare_usage(const usage::EventFields& f) {
  std::optional<Json> tree = f.value("usage");
  std::optional<usage::EventFields> fields = f.object("usage");
  if (!tree || !tree->is_object()) {
    if (fields) {
      CHECK(!usage::parse_openai_usage_fields(*fields, "m"));
      CHECK(!usage::parse_anthropic_usage_fields(*fields, "m", 0.5));
    }
    return;
  }
  CHECK(fields);
  CHECK(usage_value(usage::parse_openai_usage_fields(*fields, "m")) == usage_value(usage::parse_openai_usage_obj(*tree, "m")));
  CHECK(usage_value(usage::parse_gemini_usage_fields(*fields, "m")) == usage_value(usage::parse_gemini_usage_obj(*tree, "m")));
  CHECK(usage_value(usage::parse_anthropic_usage_fields(*fields, "m", 0.5)) ==
        usage_value(usage::parse_anthropic_usage_obj(*tree, "m", 0.5)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto fields = usage::EventFields::read(line);
  if (fields) {
    check_texts(*fields, {"type", "text", "a", "", "item"});
    if (auto item = fields->object("item")) check_texts(*item, {"type", "text"});
    for (const auto& block : fields->objects("content")) check_texts(block, {"type", "text"});
    compare_usage(*fields);
  }
  if (!state::is_valid_utf8(line)) return 0;
  const std::string trimmed = state::trim_unicode(line);
  auto tree = state::parse_json(trimmed);
  if (!tree || !tree->is_object()) return 0;
  RepeatedKeys sax;
  Json::sax_parse(trimmed, &sax);
  if (sax.repeated) return 0;
  CHECK(fields);
  compare(*fields, *tree, 0);
  return 0;
}
