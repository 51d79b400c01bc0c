#pragma once
// One connection's whole life on the server: requests read one after
// another, handed to the handler, their replies framed, until the
// connection closes or is taken over.

#include <memory>

#include "http/error_log.h"
#include "http/limits.h"
#include "http/response_writer.h"
#include "platform/stream.h"

namespace http {

// Serves the connection on the calling thread until it ends; closes it
// unless it was taken over. A failure escaping the handler is caught here
// (the recovery line goes to `log`). `linger_ms` is the wait between closing
// the sending side and closing the connection after an oversized request.
// Blocks; never throws.
void serve_connection(std::unique_ptr<platform::Stream> stream, Handler& handler, ErrorLog& log,
                      unsigned linger_ms = linger_before_close_ms) noexcept;

}  // namespace http
