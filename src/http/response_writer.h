#pragma once
// What a handler gets to answer a request with.

#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <system_error>

#include "http/fields.h"
#include "http/request.h"
#include "platform/stream.h"

namespace http {

// The connection handed to whoever takes it over: the stream, and every byte
// the server had already read beyond the request.
struct TakeOver {
  std::unique_ptr<platform::Stream> stream;
  std::string buffered;
  std::error_code error;  // set (and stream empty) when the take-over failed
};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  // The reply's header fields; changes after write_header reach nobody.
  virtual Fields& header() = 0;

  // The first call fixes the status.
  virtual void write_header(int status) = 0;

  // Adds body bytes (a write before any status fixes 200). After a take-over
  // it fails with errc::hijacked and, for a non-empty write, logs the
  // taken-over write line naming the caller.
  virtual platform::IoResult write(std::string_view body,
                                   std::source_location caller = std::source_location::current()) = 0;

  // Takes the connection away from the server; from then on the server never
  // touches it again.
  virtual TakeOver take_over() = 0;
};

class Handler {
 public:
  virtual ~Handler() = default;
  // Called once per request that passes the server's checks, on the
  // connection's thread. The server does nothing on the connection until it
  // returns.
  virtual void serve(ResponseWriter& writer, const Request& request) = 0;
};

}  // namespace http
