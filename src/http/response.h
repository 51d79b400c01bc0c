#pragma once
// The reply to one request as its handler writes it: the handler's fields,
// the status, the 2048-byte reply buffer, the framing of the head and body,
// and whether the connection outlives the reply.

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

#include "http/body.h"
#include "http/error_log.h"
#include "http/fields.h"
#include "http/request.h"
#include "http/response_writer.h"
#include "http/writer.h"
#include "platform/stream.h"

namespace http {

// The connection write buffer: every framed reply goes out through it.
struct StreamSink {
  platform::Stream* stream;
  platform::IoResult operator()(std::string_view p) const { return stream->write(p); }
};
using ConnectionWriter = BufferedWriter<StreamSink>;

// What a reply needs of the connection it goes out on, and no more.
class ReplyPort {
 public:
  virtual ConnectionWriter& out() noexcept = 0;
  virtual bool taken_over() const noexcept = 0;
  // Marks the connection taken over and gives away its stream and the bytes
  // read beyond the request; on failure the stream is gone too. The server
  // never touches the connection again either way.
  virtual TakeOver hand_over() = 0;
  virtual ErrorLog& log() noexcept = 0;

 protected:
  ~ReplyPort() = default;
};

class Response final : public ResponseWriter {
 public:
  Response(ReplyPort& port, const Request& req, Body& body);

  Fields& header() override;
  void write_header(int status) override;
  platform::IoResult write(std::string_view data,
                           std::source_location caller = std::source_location::current()) override;
  TakeOver take_over() override;

  // The request expects 100-continue: the interim answer goes out on the
  // handler's first body read.
  void expect_continue() noexcept { expect_continue_ = true; }
  // The server's own OPTIONS "*" handler met more body than it reads.
  void options_body_over_limit();

  // The 417 reply to an expectation the server does not support, finished.
  void send_expectation_failed();

  // Ends the reply once the handler has returned: the head if it has not
  // gone, the rest of the body, the end of a chunked body, all out on the
  // network; then the request body is closed. Blocks for the writes and for
  // reading what is left of the body.
  void finish();

  // After finish: whether the connection waits for another request, and
  // whether its close comes after shutting the sending side and a wait, so
  // that the peer reads the reply before unread bytes reset the connection.
  bool keep_alive() const noexcept;
  bool linger_before_close() const noexcept;

 private:
  struct ChunkSink {
    Response* r;
    platform::IoResult operator()(std::string_view p) const { return r->write_chunk(p); }
  };

  // Each reason to close after the reply is its own question.
  // The request said so: Connection "close", or version 1.0 without keep-alive.
  bool asked_to_close() const noexcept { return wants_close_; }
  // Version 1.0 stays open only when asked to and the reply's end is known without the close.
  bool http10_not_kept() const noexcept;
  // The handler's own Connection "close" ends the connection.
  bool handler_closes() const noexcept;
  // What follows the HTTP/2 preface is not HTTP/1.
  bool is_http2_preface() const noexcept;
  // An expecting client may still send the body it was never asked for: the next request is lost.
  bool continue_body_unread() const noexcept { return continue_unread_; }
  // Reading the rest of the body to reach the next request costs more than a new connection.
  bool unread_body_too_large() const noexcept { return unread_too_large_; }
  // The rest of the body could not be read: the next request's start is lost.
  bool unread_body_failed() const noexcept { return unread_failed_; }
  // OPTIONS "*" reads 4 KiB of a body; the rest would be taken for a request.
  bool options_body_too_large() const noexcept { return options_too_large_; }
  // A body without length or chunks (Transfer-Encoding "identity", 1.0) ends with the close.
  bool ends_with_close() const noexcept { return ends_with_close_; }
  // The body did not match the declared length: the peer cannot tell where the reply ends.
  bool wrong_body_length() const noexcept;
  // A write has failed: nothing more can go out on the connection.
  bool write_failed() const noexcept { return static_cast<bool>(out_.error()); }
  // Closing the body after the reply left 256 KiB or more unread before the next request.
  bool body_rest_too_large() const noexcept { return body_.closed_early(); }

  // The reasons known before the unread body is dealt with, and all those
  // that the head can still announce.
  bool closing_before_body() const noexcept;
  bool closing_by_head() const noexcept;

  const Fields& sent() const noexcept { return header_called_ ? sent_ : fields_; }
  platform::IoResult write_chunk(std::string_view p);
  void settle_unread_body();
  void write_head(std::string_view first_body_piece);

  ReplyPort& port_;
  ConnectionWriter& out_;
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
  bool wants10_keepalive_ = false;
  bool wants_close_ = false;
  bool expect_continue_ = false;
  bool continue_unread_ = false;  // as the head was composed
  bool unread_too_large_ = false;
  bool unread_failed_ = false;
  bool options_too_large_ = false;
  bool ends_with_close_ = false;
};

}  // namespace http
