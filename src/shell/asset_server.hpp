// The test host's asset serving: every path but /invoke/ answered from the asset table as
// the window's scheme answers it, with the page-side API object posting to /invoke/.
// Header-only because only the host links the HTTP server library.
#pragma once

#include "app/byte_source.hpp"
#include "shell/asset_table.hpp"
#include "shell/page_api_script.hpp"

#include <httplib.h>

#include <memory>
#include <string>

namespace shell {

// The body as it is, never compressed on the way: the server library would otherwise
// Brotli-compress every text answer afresh for each request (seconds for the page), which
// the window's scheme never does. A body given through a provider is sent as it stands.
inline void set_uncompressed_content(httplib::Response& res, std::string body, const char* content_type) {
  auto owned = std::make_shared<std::string>(std::move(body));
  res.set_content_provider(owned->size(), content_type,
                           [owned](size_t offset, size_t length, httplib::DataSink& sink) {
                             sink.write(owned->data() + offset, length);
                             return true;
                           });
}

// How much of a raw answer goes to the socket at once: each write also waits for the socket
// to be writable, so fewer, larger writes keep a large PDF near the loopback's speed.
inline constexpr size_t kStreamedWriteBytes = 1024 * 1024;

// A raw answer sent as its source gives it, one piece at a time. A source that fails part-way
// ends the connection short of its promised length, so the receiver sees a failed transfer.
inline void set_streamed_content(httplib::Response& res, std::shared_ptr<app::ByteSource> source,
                                 const char* content_type) {
  auto buffer = std::make_shared<std::string>(kStreamedWriteBytes, '\0');
  res.set_content_provider(static_cast<size_t>(source->size()), content_type,
                           [source, buffer](size_t, size_t length, httplib::DataSink& sink) {
                             auto got = source->read(buffer->data(), std::min(length, buffer->size()));
                             if (!got || *got == 0) return false;
                             return sink.write(buffer->data(), *got);
                           });
}

inline void mount_host_assets(httplib::Server& server) {
  server.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
    AssetAnswer a = answer_asset_request(embedded_assets(), req.target);
    if (a.status == 200 && a.content_type == "text/html")
      a.body = inject_head_script(a.body, page_api_script(PageApiOptions{}));
    res.status = a.status;
    res.set_header("Access-Control-Allow-Origin", "http://" + req.get_header_value("Host"));
    set_uncompressed_content(res, std::move(a.body), a.content_type.c_str());
  });
}

}  // namespace shell
