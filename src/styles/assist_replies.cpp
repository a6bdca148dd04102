/*
 * Turns the model's loosely formed replies into data of a fixed shape. A clarify reply is tried as
 * JSON first, and when no usable question comes out of it the same trimmed text is read line by
 * line; both routes build the same kind of object. A polish reply goes through the fence remover,
 * which the line reader also uses before it splits the text.
 */
#include "styles/assist_replies.hpp"

#include "core/text.hpp"
#include "styles/text_edges.hpp"

#include <cctype>

namespace styles {

using state::Json;

namespace {

constexpr size_t kMaxJsonQuestions = 6;
constexpr size_t kMaxOptions = 4;
constexpr const char* kDefaultJsonIntro =
    "为了把你的想法打磨得更清晰可执行，请确认或补充以下细节（可点击快捷项或自由填写，不相关的可留空）：";
constexpr const char* kDefaultTextIntro = "请针对以下问题补充你的偏好细节（可留空不填）：";

// The value under the first of two keys that is present (not necessarily a text).
const Json* either(const Json& obj, const char* first, const char* second) {
  // Presence decides, not type: a first key that holds a number still hides the second.
  if (const Json* v = state::json_get(obj, first)) return v;
  return state::json_get(obj, second);
}

std::string trimmed_text(const Json* v) { return v && v->is_string() ? state::trim_unicode(v->get<std::string>()) : ""; }

// Gives both readers the same three keys; a plain-text question keeps the empty defaults.
Json question(std::string text, std::string why = {}, Json options = Json::array()) {
  return Json{{"question", std::move(text)}, {"why", std::move(why)}, {"options", std::move(options)}};
}

std::optional<Json> read_json_questions(std::string_view trimmed) {
  std::string_view candidate = trimmed;
  // Cuts away prose or a fence around the object: `Here: {"questions":["A?"]} Done` is parsed from
  // the first brace to the last. Without such a pair the whole text is tried.
  size_t open = trimmed.find('{'), close = trimmed.rfind('}');
  if (open != std::string_view::npos && close != std::string_view::npos && close > open)
    candidate = trimmed.substr(open, close - open + 1);
  auto parsed = state::parse_json(candidate);
  if (!parsed || !parsed->is_object()) return std::nullopt;

  const Json* intro_v = either(*parsed, "intro", "summary");
  // A text is kept even when it trims to nothing; the default serves a missing or non-text intro.
  std::string intro = intro_v && intro_v->is_string() ? state::trim_unicode(intro_v->get<std::string>()) : kDefaultJsonIntro;

  Json questions = Json::array();
  if (const Json* qs = state::json_get(*parsed, "questions"); qs && qs->is_array()) {
    // The limit counts places in the array, so a blank entry among the first six still uses one
    // up.
    for (size_t i = 0; i < qs->size() && i < kMaxJsonQuestions; ++i) {
      const Json& el = (*qs)[i];
      if (el.is_string()) {
        if (std::string q = state::trim_unicode(el.get<std::string>()); !q.empty()) questions.push_back(question(q));
        continue;
      }
      if (!el.is_object()) continue;
      std::string q = trimmed_text(either(el, "question", "q"));
      if (q.empty()) continue;
      Json options = Json::array();
      if (const Json* opts = state::json_get(el, "options"); opts && opts->is_array()) {
        for (const Json& o : *opts) {
          // Here the kept options are counted, so blank or non-text ones use up no place.
          if (options.size() >= kMaxOptions) break;
          if (std::string t = trimmed_text(&o); !t.empty()) options.push_back(t);
        }
      }
      questions.push_back(question(q, trimmed_text(either(el, "why", "hint")), std::move(options)));
    }
  }
  // An object without a usable question is treated like a reply that is not JSON, which sends the
  // caller on to the plain-text reading.
  if (questions.empty()) return std::nullopt;
  return Json{{"intro", intro}, {"questions", std::move(questions)}};
}

// "- x", "* x", "1. x", "2) x", "3、x": the item's text (maybe empty); nothing for other lines.
std::optional<std::string> list_item(std::string_view line) {
  if (state::starts_with(line, "- ") || state::starts_with(line, "* ")) return state::trim_unicode(line.substr(2));
  size_t digits = 0;
  while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
  if (digits == 0) return std::nullopt;
  std::string_view rest = line.substr(digits);
  // `12) x` gives `x`, while `3.5 cm` is no item because the dot must be followed by a space. `3、`
  // alone gives an empty item, which the caller skips.
  for (std::string_view marker : {". ", ") ", "\u3001"})
    if (state::starts_with(rest, marker)) return state::trim_unicode(rest.substr(marker.size()));
  return std::nullopt;
}

Json read_text_questions(std::string_view trimmed) {
  const std::string text = unwrap_markdown_fence(trimmed);
  Json questions = Json::array();
  std::string intro;
  for (std::string_view raw : state::split_lines(text)) {
    std::string line = state::trim_unicode(raw);
    if (line.empty()) continue;
    if (auto item = list_item(line)) {
      if (!item->empty()) questions.push_back(question(*item));
      continue;
    }
    // Lines before the first question are joined into the intro with spaces; later lines that are
    // not items are dropped.
    if (questions.empty()) intro += (intro.empty() ? "" : " ") + line;
  }
  if (questions.empty() && !text.empty()) questions.push_back(question(text));
  return Json{{"intro", intro.empty() ? std::string(kDefaultTextIntro) : intro}, {"questions", std::move(questions)}};
}

}  // namespace

Json parse_clarify_questions_json(std::string_view reply) {
  const std::string trimmed = state::trim_unicode(reply);
  if (auto from_json = read_json_questions(trimmed)) return std::move(*from_json);
  return read_text_questions(trimmed);
}

std::string unwrap_markdown_fence(std::string_view text) {
  std::string trimmed = state::trim_unicode(text);
  if (!state::starts_with(trimmed, "```")) return trimmed;
  size_t newline = trimmed.find('\n', 3);
  // An opening fence with no line break after it has no body to unwrap.
  if (newline == std::string::npos) return trimmed;
  std::string tag = state::ascii_lower(state::trim_unicode(std::string_view(trimmed).substr(3, newline - 3)));
  // A tag such as `python` marks the text as a code block in its own right, so its fence stays.
  if (!tag.empty() && tag != "md" && tag != "markdown") return trimmed;
  std::string body = trim_end(std::string_view(trimmed).substr(newline + 1));
  if (!state::ends_with(body, "```")) return trimmed;
  std::string_view inner = std::string_view(body).substr(0, body.size() - 3);
  // A closing fence with an opening one on the next line means two blocks; stripping the outer
  // marks would leave the inner two wrongly paired.
  if (inner.find("\n```\n```") != std::string_view::npos) return trimmed;
  return state::trim_unicode(inner);
}

}  // namespace styles
