// The web view's side of a raw answer: a GInputStream over a ByteSource, read by WebKit as
// it forwards the body to the page.
#pragma once

#include "app/byte_source.hpp"

#include <gio/gio.h>

#include <memory>

namespace shell {

// A new stream (one reference, the caller's) that reads `source`. It is pollable and always
// ready: each read takes what the source gives at once, so WebKit's asynchronous reads finish
// on its own thread without a helper thread each. A source that fails ends the stream with
// an error, and the page's fetch fails.
GInputStream* byte_source_stream(std::shared_ptr<app::ByteSource> source);

}  // namespace shell
