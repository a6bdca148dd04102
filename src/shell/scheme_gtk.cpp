// The app's URL scheme: every request is answered from the asset table, except
// POST /invoke/NAME from the page, which carries one command to the command thread.
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "shell/asset_table.hpp"
#include "shell/byte_stream_gtk.hpp"
#include "shell/identity.hpp"
#include "shell/shell_gtk.hpp"
#include "shell/shell_policy.hpp"

#include <libsoup/soup.h>

#include <cstdio>

namespace shell {
namespace {

// Answers with `stream` (the caller keeps its reference) of `length` bytes.
void respond_stream(WebKitURISchemeRequest* request, int status, const std::string& type, GInputStream* stream,
                    gint64 length) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kOrigin);
  // The response's MIME type alone does not reach the page's fetch as a header.
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  // The response takes ownership of the headers, so freeing them here as well would be a double
  // free.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// The body moves to the heap because WebKit may read the stream after this function has returned.
// The GBytes points into that string without copying it and deletes it when its last reference
// goes, so the string must not be touched once it is wrapped.
void respond(WebKitURISchemeRequest* request, int status, const std::string& type, std::string body) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  respond_stream(request, status, type, stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  // These drop only the local references; the response holds the stream, and the stream holds the
  // bytes.
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The status and type pairs are a contract with the page's invoke: a status other than 200 rejects
// with the body as text, an octet-stream answer becomes raw bytes, and other answers are parsed as
// JSON.
void respond_reply(WebKitURISchemeRequest* request, app::CommandReply reply) {
  switch (reply.kind) {
    case app::CommandReply::Kind::Value:
      respond(request, 200, "application/json", state::dump_compact(reply.value));
      break;
    case app::CommandReply::Kind::Bytes: {
      // The size has to be read before the source is moved into the stream.
      auto length = static_cast<gint64>(reply.bytes->size());
      GInputStream* stream = byte_source_stream(std::move(reply.bytes));
      respond_stream(request, 200, "application/octet-stream", stream, length);
      g_object_unref(stream);
      break;
    }
    case app::CommandReply::Kind::Failure:
      respond(request, 400, "text/plain", std::move(reply.error));
      break;
  }
}

// Reads on the calling thread until a read gives zero or less, then returns what has arrived. A
// request without a body gives an empty string.
std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  char buf[64 * 1024];
  for (;;) {
    gssize n = g_input_stream_read(stream, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buf, static_cast<size_t>(n));
  }
  g_object_unref(stream);
  return body;
}

// `present` tells a missing header from an empty one, which the returned string alone cannot; the
// origin check needs that difference.
std::string header(WebKitURISchemeRequest* request, const char* name, bool* present = nullptr) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
  if (present) *present = value != nullptr;
  return value ? value : "";
}

struct PendingReply {
  WebKitURISchemeRequest* request;
  app::CommandReply reply;
};

// The caller is checked before the body is read or the name admitted, so a refused request costs
// little and runs nothing. Window operations are answered here at once; program commands and
// unknown names go to the queue and are answered later.
void serve_command(ShellContext& ctx, WebKitURISchemeRequest* request, const std::string& target) {
  // The query is cut before decoding, so an encoded question mark stays part of the name:
  // "/invoke/window.close?x=1" gives "window.close".
  std::string name = state::percent_decode_lossy(target.substr(0, target.find('?')).substr(8));  // after "/invoke/"
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  bool has_origin = false;
  std::string origin = header(request, "Origin", &has_origin);
  if (!is_app_page_request(method ? method : "", header(request, "X-Tavrin-Token"), ctx.token,
                           has_origin ? std::optional<std::string_view>(origin) : std::nullopt)) {
    respond(request, 403, "text/plain", "Command " + name + " refused: commands are served only to the application's own page");
    return;
  }
  std::string body = read_body(request);
  switch (admit_command(name)) {
    case Admission::Refused:
      respond(request, 400, "text/plain", refusal_text(name));
      return;
    case Admission::WindowOperation:
      // Dropping seven characters removes "window.", so "window.close" runs as "close"; this
      // relies on admit_command choosing this case only for names with that prefix.
      respond(request, 200, "application/json", run_window_operation(ctx, name.substr(7), body));
      return;
    case Admission::ProgramCommand:
    case Admission::Unknown:
      break;
  }
  auto args = app::command_args_from_body(body);
  if (!args) {
    respond(request, 400, "text/plain", args.error());
    return;
  }
  // The reply comes after this handler has returned, so the request needs a reference of its own
  // until then; the callback releases it once the answer is given.
  g_object_ref(request);
  ctx.queue->submit(name, std::move(*args), [request](app::CommandReply reply) {
    // Answered on the GTK thread, which owns the request.
    auto* pending = new PendingReply{request, std::move(reply)};
    // A null context means the default one, whose loop runs the callback, so the queue's thread
    // only passes the pending reply on and does not touch WebKit.
    g_main_context_invoke(
        nullptr,
        [](gpointer p) -> gboolean {
          auto* pending = static_cast<PendingReply*>(p);
          respond_reply(pending->request, std::move(pending->reply));
          g_object_unref(pending->request);
          delete pending;
          return G_SOURCE_REMOVE;
        },
        pending);
  });
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& ctx = *static_cast<ShellContext*>(data);
  // An address that app_target does not accept ends here, before it can count as a command or an
  // asset.
  auto target = app_target(webkit_uri_scheme_request_get_uri(request));
  if (!target) {
    respond(request, 404, "text/plain", "not the application's origin");
    return;
  }
  if (state::starts_with(*target, "/invoke/")) {
    serve_command(ctx, request, *target);
    return;
  }
  AssetAnswer answer = answer_asset_request(embedded_assets(), *target);
  respond(request, answer.status, answer.content_type, std::move(answer.body));
}

}  // namespace

// Must run before the page is loaded, or its address has no handler. The context is passed as a
// bare pointer with no destroy callback, so it has to outlive the requests made through
// web_context.
void register_app_scheme(WebKitWebContext* web_context, ShellContext& ctx) {
  webkit_web_context_register_uri_scheme(web_context, kScheme, &on_scheme_request, &ctx, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace shell
