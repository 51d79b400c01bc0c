#pragma once
// One connection's whole life on the server: requests read one after
// another, handed to the handler, their replies framed, until the
// connection closes or is taken over.

#include <memory>

#include "http/error_log.h"
#include "http/response_writer.h"
#include "platform/stream.h"

namespace http {

// Serves the connection on the calling thread until it ends; closes it
// unless it was taken over. A failure escaping the handler is caught here
// (the recovery line goes to `log`). Blocks; never throws.
void serve_connection(std::unique_ptr<platform::Stream> stream, Handler& handler, ErrorLog& log) noexcept;

}  // namespace http
