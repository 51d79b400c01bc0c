#pragma once
// The accept loop: peer-gone results accepted again at once, temporary
// failures retried after a growing wait, anything else ends the server.

#include <chrono>
#include <functional>
#include <string>

#include "http/error_log.h"
#include "platform/socket.h"

namespace http {

// What the loop needs of the system, so that a test can drive it.
class AcceptSource {
 public:
  virtual ~AcceptSource() = default;
  // Blocks until the next connection or failure.
  virtual platform::AcceptResult accept() = 0;
  virtual void sleep(std::chrono::milliseconds wait) = 0;
};

// "5ms", "640ms", "1s", "1.5s": a wait as the retry line prints it.
std::string format_wait(std::chrono::milliseconds wait);

// The failure text "accept tcp 127.0.0.1:8888: <call>: <system message>".
std::string accept_failure_text(const platform::AcceptResult& r);

// Accepts until a failure that is not retried and returns its text; every
// accepted socket goes to `serve` at once. Blocks.
std::string run_accept_loop(AcceptSource& source, ErrorLog& log,
                            const std::function<void(platform::Socket, std::string peer)>& serve);

}  // namespace http
