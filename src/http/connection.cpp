#include "http/connection.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include "http/body.h"
#include "http/errors.h"
#include "http/head.h"
#include "http/limits.h"
#include "http/reader.h"
#include "http/response.h"
#include "http/tokens.h"
#include "platform/stacktrace.h"
#include "platform/thread.h"

namespace http {

namespace {

// The failure being handled, as text.
std::string failure_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

std::string trace_text() {
  std::string out;
  char address[32];
  for (const platform::StackFrame& f : platform::current_exception_trace()) {
    std::snprintf(address, sizeof address, "%llx", static_cast<unsigned long long>(f.address));
    std::string line = f.function.empty() ? std::string("?") : f.function;
    line += "\n\t";
    line += f.file.empty() ? std::string("?") : f.file;
    line += ':';
    line += std::to_string(f.line);
    line += " (0x";
    line += address;
    line += ")\n";
    if (out.size() + line.size() > max_recovery_trace_bytes) {
      out.append(line, 0, max_recovery_trace_bytes - out.size());
      break;
    }
    out += line;
  }
  return out;
}

}  // namespace

// The state of one connection that outlives its requests.
class Connection final : private ReplyPort {
 public:
  Connection(std::unique_ptr<platform::Stream> stream, ErrorLog& log, unsigned linger_ms)
      : stream_(std::move(stream)),
        reader_(*stream_),
        out_(connection_write_buffer_size, StreamSink{stream_.get()}),
        log_(log),
        peer_(stream_->peer_address()),
        linger_ms_(linger_ms) {}

  // Serves requests until the connection is to be closed or taken over.
  void serve(Handler& handler);
  // Closes the connection unless it has been taken over.
  void finish() noexcept;
  // Logs the recovery line for the failure being handled.
  void report_failure() noexcept;

 private:
  ConnectionWriter& out() noexcept override { return out_; }
  bool taken_over() const noexcept override { return taken_over_; }
  TakeOver hand_over() override;
  ErrorLog& log() noexcept override { return log_; }

  void linger() noexcept;
  void serve_options(Response& w, const Request& req, Body& body);

  std::unique_ptr<platform::Stream> stream_;
  Reader reader_;
  ConnectionWriter out_;
  ErrorLog& log_;
  std::string peer_;
  unsigned linger_ms_;
  std::string last_method_;
  bool taken_over_ = false;
};

TakeOver Connection::hand_over() {
  TakeOver t;
  taken_over_ = true;
  stream_->set_write_timeout(std::chrono::milliseconds(0));
  if (reader_.take_in_arrived()) {
    // No room for what is waiting: the connection is of no use to anyone,
    // so it is closed here rather than left open with no owner.
    stream_->close();
    stream_.reset();
    t.error = make_error_code(errc::takeover_buffer_full);
    return t;
  }
  t.buffered.assign(reader_.data(), reader_.buffered());
  reader_.release();
  out_.release();
  t.stream = std::move(stream_);
  return t;
}

void Connection::linger() noexcept {
  out_.flush();
  stream_->shutdown_write();
  platform::sleep_ms(linger_ms_);
}

void Connection::serve_options(Response& w, const Request& req, Body& body) {
  w.header().set("Content-Length", "0");
  if (req.content_length == 0) return;
  char scratch[1024];
  std::int64_t total = 0;
  for (;;) {
    std::size_t got = 0;
    const ReadStatus s = body.read(scratch, sizeof scratch, got);
    total += static_cast<std::int64_t>(got);
    if (total > max_options_body_bytes) {
      w.options_body_over_limit();
      return;
    }
    if (s != ReadStatus::ok) return;
  }
}

void Connection::serve(Handler& handler) {
  for (bool first = true;; first = false) {
    // The budget counts the head from its first byte: what of it is already
    // buffered, and every read from here on, the wait for its first four
    // bytes included.
    reader_.set_budget(head_read_budget - static_cast<std::int64_t>(reader_.buffered()));
    // Between requests: wait without limit until four bytes have come.
    if (!first && reader_.fill_to(4) != ReadStatus::ok) return;
    if (last_method_ == "POST") skip_blank_lines_after_post(reader_);
    Request req;
    const HeadOutcome outcome = read_request_head(reader_, req);
    if (outcome != HeadOutcome::ok) {
      const std::string_view reply = own_reply(outcome);
      if (!reply.empty()) stream_->write(reply);
      if (outcome == HeadOutcome::too_large) linger();
      return;
    }
    req.remote_addr = peer_;
    last_method_ = req.method;
    reader_.lift_budget();

    Body body(reader_, req.content_length);
    Response w(*this, req, body);
    try {
      const std::string* expect = req.headers.get("Expect");
      const bool expects_continue = expect && has_token(*expect, "100-continue");
      if (expects_continue && req.at_least_11() && req.content_length != 0) {
        w.expect_continue();
        body.on_first_read([this] {
          out_.write("HTTP/1.1 100 Continue\r\n\r\n");
          out_.flush();
        });
      }
      if (expect && !expect->empty() && !expects_continue) {
        // Not handled, but closed as after any reply: a large unread body
        // still gets the gentle close.
        w.send_expectation_failed();
      } else {
        if (req.method == "OPTIONS" && req.target == "*") {
          serve_options(w, req, body);
        } else {
          handler.serve(w, req);
        }
        if (taken_over_) return;
        w.finish();
      }
    } catch (...) {
      report_failure();
      if (!taken_over_) {
        try {
          body.close();
        } catch (...) {
        }
      }
      return;
    }
    if (!w.keep_alive()) {
      if (w.linger_before_close()) linger();
      return;
    }
  }
}

void Connection::report_failure() noexcept {
  try {
    std::string line = "http: panic serving ";
    line += peer_;
    line += ": ";
    line += failure_text();
    line += '\n';
    line += trace_text();
    log_.print(line);
  } catch (...) {
  }
}

void Connection::finish() noexcept {
  if (taken_over_ || !stream_) return;
  out_.flush();
  stream_->close();
}

void serve_connection(std::unique_ptr<platform::Stream> stream, Handler& handler, ErrorLog& log,
                      unsigned linger_ms) noexcept {
  try {
    Connection c(std::move(stream), log, linger_ms);
    try {
      c.serve(handler);
    } catch (...) {
      c.report_failure();
    }
    c.finish();
  } catch (...) {
    // Not even the connection's state could be made; the stream, destroyed
    // on the way out, is closed with it.
  }
}

}  // namespace http
