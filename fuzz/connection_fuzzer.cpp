// Drives one whole connection from arbitrary client bytes: request heads and
// bodies, pipelined requests, the service's engine with its /getMac route
// (not-found answers, redirects, the JSON error answer) and the take-over
// into WebSocket frames, with the real reply writing. Checks that every
// request reaches the engine with the body length its Content-Length field
// says, that replies start as HTTP replies and that the connection is closed
// once and never used after that.
//
// Input: a byte for the size of the reads, a byte of failures to inject,
// then the client's bytes. Read size 0 cuts the reads at each read_break
// instead, so that a client can wait for the 101 before its first frame.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "declared_length.h"
#include "engine/engine.h"
#include "engine/output.h"
#include "http/connection.h"
#include "main/web_socket_server.h"
#include "support/lent_stream.h"
#include "support/memory_stream.h"

namespace {

constexpr std::string_view read_break{"\x00\xff", 2};

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Lends the fuzzer's MemoryStream to the server so that it can be inspected
// after the server and the WebSocket layer have let go of it, and checks
// that nobody uses it once it is closed. With `eager_reads` every queued
// byte counts as arrived, so a take-over finds bytes waiting behind the
// request, up to a full read buffer.
class Probe final : public test::LentStream {
 public:
  Probe(test::MemoryStream& s, bool eager_reads) : LentStream(s), eager_(eager_reads) {}

  platform::IoResult read_some(char* b, std::size_t n) override {
    check(!m_.closed());
    return LentStream::read_some(b, n);
  }
  platform::IoResult read_available(char* b, std::size_t n) override {
    check(!m_.closed());
    if (!eager_) return {};
    std::size_t got = 0;
    while (got < n) {
      const platform::IoResult r = m_.read_some(b + got, n - got);
      if (r.bytes == 0) break;
      got += r.bytes;
    }
    return {got, {}};
  }
  platform::IoResult write(std::string_view d) override {
    check(!m_.closed());
    return LentStream::write(d);
  }
  platform::IoResult write2(std::string_view a, std::string_view b) override {
    check(!m_.closed());
    return LentStream::write2(a, b);
  }
  std::error_code close() override {
    check(!m_.closed());
    return LentStream::close();
  }

 private:
  bool eager_;
};

class NullLog final : public http::ErrorLog {
 public:
  void print(std::string_view) noexcept override {}
};

// The engine's request-log lines and failure reports: none of the fuzzer's
// business, and writing them would only slow the loop.
class NullOutput final : public engine::Output {
 public:
  void write(platform::StreamId, std::string_view) noexcept override {}
};

// The program's engine: its middleware and its one route. One origin is
// allowed, so that both the accepted and the refused handshake are reached.
struct Service {
  websocket::Options options;
  NullOutput out;
  engine::Engine app = engine::Engine::with_default_middleware(out);
  Service() {
    options.allowed_origins = {"http://login.test"};
    app.get("/getMac", {"main.webSocketServer", [this](engine::Context& c) { webSocketServer(c, options); }});
  }
};

Service* service = nullptr;

// Stands in front of the engine and checks what the head reader made of
// the request's length: a wrong one would read the body's bytes as a request.
class CheckedEngine final : public http::Handler {
 public:
  void serve(http::ResponseWriter& w, const http::Request& r) override {
    check(fuzz::declared_length_matches(r));
    service->app.serve(w, r);
  }
};

// Every reply, the server's own, the engine's and the 101 of the take-over,
// begins with an HTTP/1.x status line of three digits.
bool starts_as_reply(std::string_view out) {
  if (out.size() < 13) return false;
  if (out.substr(0, 7) != "HTTP/1." || out[8] != ' ' || out[12] != ' ') return false;
  for (std::size_t i = 9; i < 12; ++i) {
    if (out[i] < '0' || out[i] > '9') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every message prints its line on standard output: keep it out of the
  // loop. Standard error stays, for the fuzzer's own reports.
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) {
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  service = new Service;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t piece = data[0] % 64;
  const std::uint8_t faults = data[1];
  const std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
  test::MemoryStream stream;
  if (piece != 0) {
    for (std::size_t i = 0; i < input.size(); i += piece)
      stream.push_read(std::string(input.substr(i, piece)));
  } else {
    for (std::size_t i = 0; i <= input.size();) {
      const std::size_t end = std::min(input.find(read_break, i), input.size());
      stream.push_read(std::string(input.substr(i, end - i)));
      i = end + read_break.size();
    }
  }
  if (faults & 0x80) stream.fail_write(1 + (faults & 7), std::make_error_code(std::errc::broken_pipe));
  if (faults & 0x40) stream.fail_reads_after_input(std::make_error_code(std::errc::connection_reset));

  NullLog log;
  const bool eager_reads = (faults & 0x20) != 0;
  CheckedEngine engine;
  http::serve_connection(std::make_unique<Probe>(stream, eager_reads), engine, log, 0);

  // Someone closes every connection: the server, or the WebSocket layer
  // after a take-over. Only a take-over that failed, which needs bytes that
  // arrived behind a full read buffer, leaves it to nobody.
  if (!eager_reads) check(stream.closed());

  // A failed first write leaves the rest of the output without its start.
  const std::string out = stream.output();
  const bool first_write_failed = (faults & 0x80) && (faults & 7) == 0;
  if (!out.empty() && !first_write_failed) check(starts_as_reply(out));
  return 0;
}
