// The test host's asset serving: every path but /invoke/ answered from the asset table as
// the window's scheme answers it, with the page-side API object posting to /invoke/.
// Header-only because only the host links the HTTP server library.
#pragma once

#include "shell/asset_table.hpp"
#include "shell/page_api_script.hpp"

#include <httplib.h>

namespace shell {

inline void mount_host_assets(httplib::Server& server) {
  server.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
    AssetAnswer a = answer_asset_request(embedded_assets(), req.target);
    if (a.status == 200 && a.content_type == "text/html")
      a.body = inject_head_script(a.body, page_api_script(PageApiOptions{}));
    res.status = a.status;
    res.set_header("Access-Control-Allow-Origin", "http://" + req.get_header_value("Host"));
    res.set_content(a.body, a.content_type);
  });
}

}  // namespace shell
