#include "http/connection.h"

#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include "http/body.h"
#include "http/errors.h"
#include "http/framing.h"
#include "http/head.h"
#include "http/limits.h"
#include "http/reader.h"
#include "http/tokens.h"
#include "http/writer.h"
#include "platform/stacktrace.h"
#include "platform/thread.h"

namespace http {

namespace {

bool at_least_11(const Request& r) noexcept { return r.major > 1 || (r.major == 1 && r.minor >= 1); }

struct StreamSink {
  platform::Stream* stream;
  platform::IoResult operator()(std::string_view p) const { return stream->write(p); }
};

std::string_view base_name(std::string_view path) noexcept {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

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

class Response;

// The state of one connection that outlives its requests.
class Connection {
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
  friend class Response;

  void linger() noexcept;
  void serve_options(Response& w, const Request& req, Body& body);

  std::unique_ptr<platform::Stream> stream_;
  Reader reader_;
  BufferedWriter<StreamSink> out_;
  ErrorLog& log_;
  std::string peer_;
  unsigned linger_ms_;
  std::string last_method_;
  bool taken_over_ = false;
};

// The reply to one request as the handler writes it: the handler's fields,
// the status, the 2048-byte reply buffer, and the framing decisions.
class Response final : public ResponseWriter {
 public:
  Response(Connection& conn, const Request& req, Body& body)
      : conn_(conn),
        req_(req),
        body_(body),
        reply_(reply_buffer_size, ChunkSink{this}),
        is_head_(req.method == "HEAD") {
    const std::vector<std::string>& connection = req.headers.values("Connection");
    const bool is10 = req.major == 1 && req.minor == 0;
    wants10_keepalive_ = is10 && has_token(connection, "keep-alive");
    wants_close_ = req.major < 1 || has_token(connection, "close") || (is10 && !wants10_keepalive_);
    // The HTTP/2 preface is answered and the connection closed: what follows
    // it is not HTTP/1.
    if (req.method == "PRI" && req.headers.empty() && req.host.empty() && req.path == "*" &&
        req.proto == "HTTP/2.0")
      close_after_reply_ = true;
  }

  Fields& header() override {
    header_called_ = true;
    return fields_;
  }

  void write_header(int status) override {
    if (conn_.taken_over_ || status_ != 0) return;
    if (status < 100 || status > 999)
      throw std::invalid_argument("invalid status code " + std::to_string(status));
    status_ = status;
    // Changes to the fields after this reach nobody.
    if (header_called_) sent_ = fields_;
    if (const std::string* cl = sent().get("Content-Length")) {
      std::int64_t n = 0;
      bool ok = !cl->empty();
      for (char c : *cl) {
        if (c < '0' || c > '9' || n > (INT64_MAX - 9) / 10) {
          ok = false;
          break;
        }
        n = n * 10 + (c - '0');
      }
      if (ok) {
        content_length_ = n;
      } else {
        if (!header_called_) sent_ = fields_;
        header_called_ = true;
        sent_.erase("Content-Length");
      }
    }
  }

  platform::IoResult write(std::string_view data,
                           std::source_location caller = std::source_location::current()) override {
    if (conn_.taken_over_) {
      if (!data.empty()) {
        std::string line = "http: http::Response::write on hijacked connection from ";
        line += routine_name(caller.function_name());
        line += " (";
        line += base_name(caller.file_name());
        line += ':';
        line += std::to_string(caller.line());
        line += ')';
        conn_.log_.print(line);
      }
      return {0, make_error_code(errc::hijacked)};
    }
    body_.cancel_first_read();
    if (status_ == 0) write_header(200);
    if (data.empty()) return {};
    if (!body_allowed_for_status(status_)) return {0, make_error_code(errc::body_not_allowed)};
    written_ += static_cast<std::int64_t>(data.size());
    if (content_length_ != -1 && written_ > content_length_)
      return {0, make_error_code(errc::content_length)};
    return reply_.write(data);
  }

  TakeOver take_over() override {
    TakeOver t;
    if (conn_.taken_over_) {
      t.error = make_error_code(errc::hijacked);
      return t;
    }
    body_.cancel_first_read();
    if (status_ != 0) {
      reply_.flush();
      if (!head_written_) write_head({});
      conn_.out_.flush();
    }
    conn_.taken_over_ = true;
    conn_.stream_->set_write_timeout(std::chrono::milliseconds(0));
    if (conn_.reader_.take_in_arrived()) {
      // No room for what is waiting: the connection is of no use to anyone,
      // so it is closed here rather than left open with no owner.
      conn_.stream_->close();
      conn_.stream_.reset();
      t.error = make_error_code(errc::takeover_buffer_full);
      return t;
    }
    t.buffered.assign(conn_.reader_.data(), conn_.reader_.buffered());
    conn_.reader_.release();
    conn_.out_.release();
    reply_.release();
    t.stream = std::move(conn_.stream_);
    return t;
  }

  // The 417 reply to an expectation the server does not support.
  void send_expectation_failed() {
    header().set("Connection", "close");
    write_header(417);
    finish();
  }

  // Ends the reply once the handler has returned: the head if it has not
  // gone, the rest of the body, the end of a chunked body; then the body is
  // closed.
  void finish() {
    handler_done_ = true;
    if (status_ == 0) write_header(200);
    reply_.flush();
    if (!head_written_) write_head({});
    if (chunking_) conn_.out_.write("0\r\n\r\n");
    conn_.out_.flush();
    body_.close();
  }

  bool should_reuse() const noexcept {
    if (close_after_reply_) return false;
    if (!is_head_ && content_length_ != -1 && body_allowed_for_status(status_) && content_length_ != written_)
      return false;
    if (conn_.out_.error()) return false;
    return !body_.closed_early();
  }

  // The request's body was more than the server will read: close after the
  // reply, with Connection "close".
  void request_too_large() {
    close_after_reply_ = true;
    body_limit_hit_ = true;
    if (status_ == 0) header().set("Connection", "close");
  }

  void expect_continue() noexcept { expect_continue_ = true; }
  bool body_limit_hit() const noexcept { return body_limit_hit_; }

 private:
  struct ChunkSink {
    Response* r;
    platform::IoResult operator()(std::string_view p) const { return r->write_chunk(p); }
  };

  const Fields& sent() const noexcept { return header_called_ ? sent_ : fields_; }

  // Bytes leaving the reply buffer: the head first, then one chunk each.
  platform::IoResult write_chunk(std::string_view p) {
    if (!head_written_) write_head(p);
    if (is_head_) return {p.size(), {}};
    if (chunking_) {
      char size_line[24];
      const int n = std::snprintf(size_line, sizeof size_line, "%zx\r\n", p.size());
      const platform::IoResult r = conn_.out_.write(std::string_view(size_line, static_cast<std::size_t>(n)));
      if (r.error) return {0, r.error};
    }
    platform::IoResult r = conn_.out_.write(p);
    if (chunking_ && !r.error) r.error = conn_.out_.write("\r\n").error;
    return r;
  }

  enum Drop : unsigned { drop_length = 1, drop_encoding = 2, drop_connection = 4, drop_type = 8 };

  // Composes the head into the connection write buffer. `p` is the first
  // piece of the body (all of it when the handler has returned).
  void write_head(std::string_view p) {
    head_written_ = true;
    body_.cancel_first_read();
    const Fields& h = sent();
    const bool http11 = at_least_11(req_);
    const bool allowed = body_allowed_for_status(status_);
    const std::string* te_field = h.get("Transfer-Encoding");
    const std::string_view te = te_field ? std::string_view(*te_field) : std::string_view();
    const bool has_te = !te.empty();
    const std::string* conn_field = h.get("Connection");
    unsigned drop = 0;
    std::string length;
    std::string_view connection, encoding;

    if (handler_done_ && !has_te && allowed && !h.has("Content-Length") && (!is_head_ || !p.empty())) {
      content_length_ = static_cast<std::int64_t>(p.size());
      length = std::to_string(p.size());
    }
    bool has_cl = content_length_ != -1;

    if (wants_close_) close_after_reply_ = true;
    if (wants10_keepalive_ && !close_after_reply_ && (is_head_ || has_cl || !allowed)) {
      if (!conn_field) connection = "keep-alive";
    } else if (!http11) {
      close_after_reply_ = true;
    }
    if (conn_field && *conn_field == "close") close_after_reply_ = true;
    if (expect_continue_ && !body_.saw_end()) close_after_reply_ = true;

    bool too_big = false;
    if (req_.content_length != 0 && !close_after_reply_ && !expect_continue_) {
      if (body_.closed()) {
        if (!body_.saw_end()) close_after_reply_ = true;
      } else if (body_.known_unread() >= max_unread_body_bytes) {
        too_big = true;
      } else {
        std::int64_t dropped = 0;
        const ReadStatus s = body_.discard(max_unread_body_bytes + 1, dropped);
        if (s == ReadStatus::ok)
          too_big = true;
        else if (s == ReadStatus::end)
          body_.close();
        else
          close_after_reply_ = true;
      }
    }
    if (too_big) {
      request_too_large();
      drop |= drop_connection;
      connection = "close";
    }

    if (!allowed) drop |= drop_length | drop_encoding | (status_ == 304 ? drop_type : 0u);
    if (has_cl && has_te && te != "identity") {
      drop |= drop_length;
      has_cl = false;
    }
    if (is_head_ || !allowed || has_cl) {
      drop |= drop_encoding;
    } else if (http11) {
      if (te == "identity") {
        close_after_reply_ = true;
        drop |= drop_encoding;
      } else {
        chunking_ = true;
        encoding = "chunked";
        if (te == "chunked") drop |= drop_encoding;
      }
    } else {
      close_after_reply_ = true;
      drop |= drop_encoding;
    }
    if (chunking_) drop |= drop_length;

    if (close_after_reply_ && !(conn_field && has_token(*conn_field, "close")) &&
        !(status_ == 101 && h.has("Upgrade"))) {
      drop |= drop_connection;
      if (http11)
        connection = "close";
      else if (!too_big)
        connection = {};
    }

    std::string head;
    head.reserve(256);
    append_status_line(head, http11, status_);
    for (const auto& [name, values] : h) {
      if (((drop & drop_length) && name == "Content-Length") ||
          ((drop & drop_encoding) && name == "Transfer-Encoding") ||
          ((drop & drop_connection) && name == "Connection") ||
          ((drop & drop_type) && name == "Content-Type"))
        continue;
      if (!is_token(name)) continue;
      for (const std::string& v : values) {
        head += name;
        head += ": ";
        const std::size_t at = head.size();
        head += v;
        for (std::size_t i = at; i < head.size(); ++i)
          if (head[i] == '\r' || head[i] == '\n') head[i] = ' ';
        std::string_view value(head.data() + at, head.size() - at);
        const std::string_view trimmed = trim_blanks(value);
        const std::string kept(trimmed);
        head.resize(at);
        head += kept;
        head += "\r\n";
      }
    }
    if (!h.has("Date")) {
      head += "Date: ";
      append_http_date(head, std::chrono::system_clock::now());
      head += "\r\n";
    }
    if (!length.empty()) {
      head += "Content-Length: ";
      head += length;
      head += "\r\n";
    }
    if (!connection.empty()) {
      head += "Connection: ";
      head += connection;
      head += "\r\n";
    }
    if (!encoding.empty()) {
      head += "Transfer-Encoding: ";
      head += encoding;
      head += "\r\n";
    }
    head += "\r\n";
    conn_.out_.write(head);
  }

  Connection& conn_;
  const Request& req_;
  Body& body_;
  Fields fields_;
  Fields sent_;
  BufferedWriter<ChunkSink> reply_;
  int status_ = 0;
  std::int64_t content_length_ = -1;
  std::int64_t written_ = 0;
  bool is_head_;
  bool header_called_ = false;
  bool head_written_ = false;
  bool handler_done_ = false;
  bool chunking_ = false;
  bool close_after_reply_ = false;
  bool wants10_keepalive_ = false;
  bool wants_close_ = false;
  bool expect_continue_ = false;
  bool body_limit_hit_ = false;
};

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
      w.request_too_large();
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
      if (expects_continue && at_least_11(req) && req.content_length != 0) {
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
    if (!w.should_reuse()) {
      if (w.body_limit_hit() || body.closed_early()) linger();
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
