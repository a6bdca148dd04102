/*
 * Builds the JavaScript bridge between page and shell, and places scripts in HTML. The bridge is a
 * constant text whose two placeholders page_api_script fills, so its text must come from there
 * before inject_head_script embeds it. Run in the page's top window, it posts commands to
 * /invoke/NAME, with the token as a header, and emit passes events to the listeners the page
 * registered.
 */
#include "shell/page_api_script.hpp"

#include "core/json.hpp"
#include "core/text.hpp"

#include <cctype>

namespace shell {
namespace {

// Kept as one raw string: it runs in the page, not here. TOKEN and HAS_WINDOW are filled in.
constexpr std::string_view kScript = R"JS((() => {
  if (window.top !== window || window.__SHELL_INTERNALS__) return;
  const TOKEN = __TOKEN__;
  const HAS_WINDOW = __HAS_WINDOW__;
  const listeners = new Map();
  // With { stream: true } a raw answer comes as its body's stream, read as it arrives.
  async function invoke(cmd, args, options) {
    const headers = { 'content-type': 'application/json' };
    if (TOKEN) headers['x-tavrin-token'] = TOKEN;
    let res;
    try {
      res = await fetch('/invoke/' + encodeURIComponent(String(cmd)), {
        method: 'POST', headers, body: JSON.stringify(args === undefined ? {} : args),
      });
    } catch (e) {
      throw String(e && e.message || e);
    }
    if (res.status !== 200) throw await res.text();
    const type = res.headers.get('content-type') || '';
    if (type.startsWith('application/octet-stream')) {
      if (options && options.stream && res.body) return res.body;
      return new Uint8Array(await res.arrayBuffer());
    }
    return res.json();
  }
  // Answers how many listeners heard it: the shell closes at once when none did.
  function emit(event, payload) {
    const heard = [...(listeners.get(event) || [])];
    for (const cb of heard) {
      try { cb({ event, payload }); } catch (e) { console.error(e); }
    }
    return heard.length;
  }
  function listen(event, cb) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(cb);
    return () => listeners.get(event).delete(cb);
  }
  const op = (name) => (args) => invoke('window.' + name, args || {});
  const currentWindow = Object.freeze({
    label: 'main',
    minimize: op('minimize'),
    maximize: op('maximize'),
    unmaximize: op('unmaximize'),
    toggleMaximize: op('toggle_maximize'),
    close: op('close'),
    startDragging: op('start_dragging'),
    isMaximized: () => invoke('window.is_maximized', {}),
    setTitle: (title) => invoke('window.set_title', { title: String(title) }),
    onResized: async (cb) => listen('resized', cb),
    // The close question: the shell asks before the window goes, the page answers.
    onCloseRequested: async (cb) => listen('close-requested', cb),
    // {close: true} (saved or discarded), {close: false} (cancelled), {askShell: true}.
    answerClose: (answer) => invoke('window.answer_close', answer || {}),
    setUnsaved: (report) => invoke('window.set_unsaved', report || {}),
    takeRecovery: () => invoke('window.take_recovery', {}),
  });
  const internals = Object.freeze({ invoke, emit });
  const core = Object.freeze({ invoke });
  Object.defineProperty(window, '__SHELL_INTERNALS__', { value: internals });
  Object.defineProperty(window, '__SHELL_API__', {
    value: Object.freeze({
      core, invoke, window: Object.freeze({ getCurrentWindow: () => (HAS_WINDOW ? currentWindow : null) }),
    }),
  });
})();
)JS";

// Changes the first occurrence only and leaves the text as it is when there is none, so a
// placeholder renamed in kScript alone would reach the page unfilled.
void replace_once(std::string& text, std::string_view what, std::string_view with) {
  size_t at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
}

}  // namespace

std::string page_api_script(const PageApiOptions& options) {
  std::string script(kScript);
  // The JSON dump supplies quotes and escapes, so a token a"b goes in as "a\"b" and cannot end the
  // literal early.
  replace_once(script, "__TOKEN__", state::dump_compact(state::Json(options.token)));
  // Goes in as a bare boolean: a quoted "false" would be truthy, and getCurrentWindow would hand
  // out a window.
  replace_once(script, "__HAS_WINDOW__", options.has_window ? "true" : "false");
  return script;
}

std::string inject_head_script(std::string_view html, std::string_view script) {
  std::string tag = "<script>" + std::string(script) + "</script>";
  // Offsets found in the lowered copy are used on the original below, which relies on lowering
  // keeping each byte in its place.
  std::string lower = state::ascii_lower(html);
  // The character five places on decides: '>' or white space ends the tag name. In
  // "<header><head>" the match at 0 has 'e' there, so the search resumes at 5 and finds 8.
  size_t head = lower.find("<head");
  // "<header" is not the head element.
  while (head != std::string::npos && head + 5 < lower.size() && lower[head + 5] != '>' &&
         !std::isspace(static_cast<unsigned char>(lower[head + 5])))
    head = lower.find("<head", head + 5);
  size_t at = head == std::string::npos ? std::string::npos : lower.find('>', head);
  std::string out(html);
  // Without a complete head tag the script goes in front of the whole text.
  if (at == std::string::npos) return tag + out;
  out.insert(at + 1, tag);
  return out;
}

}  // namespace shell
