#pragma once
// The HTTP/1.x server: listener, accept loop, one thread per connection.

#include <functional>
#include <string>

#include "http/accept_loop.h"
#include "http/error_log.h"
#include "http/response_writer.h"

namespace http {

// Opens the listener on 127.0.0.1:8888 and serves until an accept failure
// that is not retried. Blocks; never returns without a failure, whose text it
// returns ("listen tcp 127.0.0.1:8888: bind: ..." and the like).
std::string run(Handler& handler);

// Starts the thread of one connection; what the server needs of the system
// beyond the accept loop's calls, so that a test can make it fail.
class ThreadStarter {
 public:
  virtual ~ThreadStarter() = default;
  // Runs fn on a new thread; false when none could be started (fn then never
  // runs).
  virtual bool start(std::function<void()> fn) noexcept = 0;
};

// Serves every connection that `source` accepts, each on a thread of its own
// from `threads`, until an accept failure that is not retried, and returns
// its text. A connection whose thread cannot start is closed at once and the
// server goes on. Blocks.
std::string serve_connections(AcceptSource& source, ThreadStarter& threads, Handler& handler, ErrorLog& log);

}  // namespace http
