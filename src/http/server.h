#pragma once
// The HTTP/1.x server: listener, accept loop, one thread per connection.

#include <string>

#include "http/response_writer.h"

namespace http {

// Opens the listener on 127.0.0.1:8888 and serves until an accept failure
// that is not retried. Blocks; never returns without a failure, whose text it
// returns ("listen tcp 127.0.0.1:8888: bind: ..." and the like).
std::string run(Handler& handler);

}  // namespace http
