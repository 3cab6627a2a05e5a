#pragma once
// The page's scheme and the local-file scheme of a web context.
#include <webkit2/webkit2.h>

namespace kavo::shell {

// Registers `kavo` (the embedded page) and `asset` (the user's pictures,
// read on a worker pool) on `context`, both secure and CORS-enabled.
void register_schemes(WebKitWebContext* context);

}  // namespace kavo::shell
