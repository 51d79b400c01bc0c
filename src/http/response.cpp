/*
 * Builds the reply to one request. Handler writes pass through the reply buffer, whose sink
 * write_chunk composes the head on the first flush and then sends each flushed piece, framed as a
 * chunk when chunking, into the connection writer. write_header fixes the status and the fields
 * that go out. write_head chooses among length, chunks and close, settles the unread request body
 * and announces a close. Several close reasons are flags set while the head is composed, so
 * keep_alive and linger_before_close only hold after finish.
 */
#include "http/response.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "http/errors.h"
#include "http/framing.h"
#include "http/limits.h"
#include "http/tokens.h"

namespace http {

namespace {

// Keeps what follows the last '/' or '\', so "src/a/b.cpp" gives "b.cpp"; a path with neither
// comes back whole.
std::string_view base_name(std::string_view path) noexcept {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The handler's fields that the server leaves out of the head.
enum Drop : unsigned { drop_length = 1, drop_encoding = 2, drop_connection = 4, drop_type = 8 };

// The names compare exactly, so only a field stored under these spellings is left out.
bool left_out(unsigned drop, std::string_view name) noexcept {
  return ((drop & drop_length) && name == "Content-Length") ||
         ((drop & drop_encoding) && name == "Transfer-Encoding") ||
         ((drop & drop_connection) && name == "Connection") || ((drop & drop_type) && name == "Content-Type");
}

// One field line per value: line breaks inside a value become blanks, and
// blanks and tabs around it go.
void append_field(std::string& head, std::string_view name, std::string_view value) {
  head += name;
  head += ": ";
  const std::size_t at = head.size();
  head += value;
  // Replacing rather than removing keeps the value's length, so `at` still marks where it starts
  // for the trim below.
  for (std::size_t i = at; i < head.size(); ++i)
    if (head[i] == '\r' || head[i] == '\n') head[i] = ' ';
  // Trimmed where it stands: the kept part moves to the value's start.
  const std::string_view kept = trim_blanks(std::string_view(head).substr(at));
  // The offset comes from pointer difference: value "  a b " at 10 gives kept "a b" at 12; the
  // erase removes 2 bytes and the resize to 13 cuts the trailing blank.
  const std::size_t from = static_cast<std::size_t>(kept.data() - head.data());
  const std::size_t length = kept.size();
  head.erase(at, from - at);
  head.resize(at + length);
  head += "\r\n";
}

void append_server_field(std::string& head, std::string_view name, std::string_view value) {
  // An empty value means the server adds nothing, so its field is skipped rather than sent blank.
  if (value.empty()) return;
  head += name;
  head += ": ";
  head += value;
  head += "\r\n";
}

}  // namespace

Response::Response(ReplyPort& port, const Request& req, Body& body)
    : port_(port),
      out_(port.out()),
      req_(req),
      body_(body),
      reply_(reply_buffer_size, ChunkSink{this}),
      is_head_(req.method == "HEAD") {
  const std::vector<std::string>& connection = req.headers.values("Connection");
  const bool is10 = req.major == 1 && req.minor == 0;
  wants10_keepalive_ = is10 && has_token(connection, "keep-alive");
  // Any version closes on a "close" token, 1.0 closes unless it lists keep-alive, and a major
  // version below 1 always closes.
  wants_close_ = req.major < 1 || has_token(connection, "close") || (is10 && !wants10_keepalive_);
}

Fields& Response::header() {
  header_called_ = true;
  return fields_;
}

void Response::write_header(int status) {
  // After a take-over or a first status, calls do nothing: the first status wins.
  if (port_.taken_over() || status_ != 0) return;
  if (status < 100 || status > 999)
    throw std::invalid_argument("invalid status code " + std::to_string(status));
  status_ = status;
  // Changes to the fields after this reach nobody.
  if (header_called_) sent_ = fields_;
  if (const std::string* cl = sent().get("Content-Length")) {
    // A Content-Length that does not parse is erased from the copy that goes out; setting
    // header_called_ makes sent() read that copy from now on.
    if (!parse_decimal_length(*cl, content_length_)) {
      if (!header_called_) sent_ = fields_;
      header_called_ = true;
      sent_.erase("Content-Length");
    }
  }
}

platform::IoResult Response::write(std::string_view data, std::source_location caller) {
  if (port_.taken_over()) {
    if (!data.empty()) {
      std::string line = "http: http::Response::write on hijacked connection from ";
      line += routine_name(caller.function_name());
      line += " (";
      line += base_name(caller.file_name());
      line += ':';
      line += std::to_string(caller.line());
      line += ')';
      port_.log().print(line);
    }
    return {0, make_error_code(errc::hijacked)};
  }
  body_.cancel_first_read();
  // The first write commits status 200 when none was set, even when it writes nothing.
  if (status_ == 0) write_header(200);
  if (data.empty()) return {};
  if (!body_allowed_for_status(status_)) return {0, make_error_code(errc::body_not_allowed)};
  written_ += static_cast<std::int64_t>(data.size());
  // written_ counts refused bytes too: with Content-Length 5, writes of 3 and 3 reach 6, the
  // second is refused whole, and every later write fails as well.
  if (content_length_ != -1 && written_ > content_length_) return {0, make_error_code(errc::content_length)};
  return reply_.write(data);
}

TakeOver Response::take_over() {
  if (port_.taken_over()) {
    TakeOver t;
    t.error = make_error_code(errc::hijacked);
    return t;
  }
  body_.cancel_first_read();
  // Without a status nothing of the reply goes out before the stream is handed over.
  if (status_ != 0) {
    reply_.flush();
    if (!head_written_) write_head({});
    out_.flush();
  }
  TakeOver t = port_.hand_over();
  // The reply buffer is kept when the hand-over fails.
  if (!t.error) reply_.release();
  return t;
}

void Response::options_body_over_limit() {
  options_too_large_ = true;
  // Only while no status is set can the field still reach the head.
  if (status_ == 0) header().set("Connection", "close");
}

void Response::send_expectation_failed() {
  header().set("Connection", "close");
  write_header(417);
  finish();
}

void Response::finish() {
  handler_done_ = true;
  if (status_ == 0) write_header(200);
  reply_.flush();
  if (!head_written_) write_head({});
  // The zero-size chunk and empty trailer end a chunked body, after the head written just above.
  if (chunking_) out_.write("0\r\n\r\n");
  out_.flush();
  body_.close();
}

bool Response::http10_not_kept() const noexcept {
  // A 1.0 keep-alive request answered 200 with no declared length while the handler still writes
  // is not kept: its end is known only by the close.
  const bool length_known = is_head_ || content_length_ != -1 || !body_allowed_for_status(status_);
  return !req_.at_least_11() && !(wants10_keepalive_ && length_known);
}

bool Response::handler_closes() const noexcept {
  const std::string* connection = sent().get("Connection");
  return connection && *connection == "close";
}

bool Response::is_http2_preface() const noexcept {
  return req_.method == "PRI" && req_.headers.empty() && req_.host.empty() && req_.path == "*" &&
         req_.proto == "HTTP/2.0";
}

bool Response::wrong_body_length() const noexcept {
  return !is_head_ && content_length_ != -1 && body_allowed_for_status(status_) &&
         content_length_ != written_;
}

bool Response::closing_before_body() const noexcept {
  return asked_to_close() || is_http2_preface() || options_body_too_large() || http10_not_kept() ||
         handler_closes() || continue_body_unread();
}

bool Response::closing_by_head() const noexcept {
  return closing_before_body() || unread_body_too_large() || unread_body_failed() || ends_with_close();
}

bool Response::keep_alive() const noexcept {
  return !closing_by_head() && !wrong_body_length() && !write_failed() && !body_rest_too_large();
}

bool Response::linger_before_close() const noexcept {
  return unread_body_too_large() || options_body_too_large() || body_rest_too_large();
}

// What the handler left of a declared body, dealt with before the head goes
// out: read and dropped when it ends within the limit, else the connection
// closes.
void Response::settle_unread_body() {
  // A 100-continue request never asked for its body leaves that body to the continue reason
  // instead.
  if (req_.content_length == 0 || closing_before_body() || expect_continue_) return;
  if (body_.closed()) {
    unread_failed_ = !body_.saw_end();
  } else if (body_.known_unread() >= max_unread_body_bytes) {
    unread_too_large_ = true;
  } else {
    std::int64_t dropped = 0;
    // One byte over the limit is requested, so ok is taken as the body running past the limit and
    // end as its ending within it.
    const ReadStatus s = body_.discard(max_unread_body_bytes + 1, dropped);
    if (s == ReadStatus::ok)
      unread_too_large_ = true;
    else if (s == ReadStatus::end)
      body_.close();
    else
      unread_failed_ = true;
  }
}

// Bytes leaving the reply buffer: the head first, then one chunk each.
platform::IoResult Response::write_chunk(std::string_view p) {
  if (!head_written_) write_head(p);
  // For HEAD, body bytes are reported written but never sent.
  if (is_head_) return {p.size(), {}};
  if (chunking_) {
    char size_line[24];
    // The size goes in hex, so 26 bytes give "1a\r\n"; 24 characters hold any size.
    const int n = std::snprintf(size_line, sizeof size_line, "%zx\r\n", p.size());
    const platform::IoResult r = out_.write(std::string_view(size_line, static_cast<std::size_t>(n)));
    if (r.error) return {0, r.error};
  }
  platform::IoResult r = out_.write(p);
  if (chunking_ && !r.error) r.error = out_.write("\r\n").error;
  return r;
}

// Composes the head into the connection write buffer. `first_body_piece` is
// the first piece of the body (all of it when the handler has returned).
void Response::write_head(std::string_view first_body_piece) {
  head_written_ = true;
  body_.cancel_first_read();
  const Fields& h = sent();
  const bool http11 = req_.at_least_11();
  const bool allowed = body_allowed_for_status(status_);
  const std::string* te_field = h.get("Transfer-Encoding");
  const std::string_view te = te_field ? std::string_view(*te_field) : std::string_view();
  const bool has_te = !te.empty();
  const std::string* conn_field = h.get("Connection");

  // A body that is all there gets its length, unless the handler framed it.
  std::string length;
  // Example: a returned handler that wrote "hello" without framing fields gets Content-Length 5;
  // an empty HEAD reply gets none.
  if (handler_done_ && !has_te && allowed && !h.has("Content-Length") &&
      (!is_head_ || !first_body_piece.empty())) {
    content_length_ = static_cast<std::int64_t>(first_body_piece.size());
    length = std::to_string(first_body_piece.size());
  }
  bool has_cl = content_length_ != -1;

  std::string_view connection;
  if (wants10_keepalive_ && !http10_not_kept() && !asked_to_close() && !options_body_too_large() &&
      !conn_field)
    connection = "keep-alive";
  // This flag must be set before settle_unread_body, which reads it through closing_before_body,
  // and both before the close decision below.
  continue_unread_ = expect_continue_ && !body_.saw_end();
  settle_unread_body();

  // Framing: a length, chunks, or (for 1.0 and identity) the close.
  unsigned drop = 0;
  std::string_view encoding;
  if (!allowed) drop |= drop_length | drop_encoding | (status_ == 304 ? drop_type : 0u);
  // A Transfer-Encoding other than identity overrides a declared length, whose field is then left
  // out.
  if (has_cl && has_te && te != "identity") {
    drop |= drop_length;
    has_cl = false;
  }
  // The handler's own "chunked" field is replaced by the server's; any other encoding on 1.1 is
  // kept and chunked over.
  if (is_head_ || !allowed || has_cl) {
    drop |= drop_encoding;
  } else if (http11 && te != "identity") {
    chunking_ = true;
    encoding = "chunked";
    if (te == "chunked") drop |= drop_encoding;
  } else {
    ends_with_close_ = true;
    drop |= drop_encoding;
  }
  if (chunking_) drop |= drop_length;

  // A close the head can announce: "close" replaces the handler's field,
  // unless that already says so or the reply is an upgrade.
  if (unread_body_too_large()) {
    drop |= drop_connection;
    connection = "close";
  } else if (closing_by_head() && !(conn_field && has_token(*conn_field, "close")) &&
             !(status_ == 101 && h.has("Upgrade"))) {
    drop |= drop_connection;
    // A 1.0 reply gets no close field, only the dropped handler field.
    connection = http11 ? "close" : "";
  }

  std::string head;
  head.reserve(256);
  append_status_line(head, http11, status_);
  for (const auto& [name, values] : h) {
    // Fields whose names are not tokens are never written.
    if (left_out(drop, name) || !is_token(name)) continue;
    for (const std::string& v : values) append_field(head, name, v);
  }
  if (!h.has("Date")) {
    head += "Date: ";
    append_http_date(head, std::chrono::system_clock::now());
    head += "\r\n";
  }
  append_server_field(head, "Content-Length", length);
  append_server_field(head, "Connection", connection);
  append_server_field(head, "Transfer-Encoding", encoding);
  head += "\r\n";
  out_.write(head);
}

}  // namespace http
