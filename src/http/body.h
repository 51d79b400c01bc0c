#pragma once
// A request body as a stream of bytes over the connection read buffer: a
// declared length, or chunked transfer coding removed (RFC 9112, 7.1).

#include <cstddef>
#include <cstdint>
#include <functional>

#include "http/reader.h"

namespace http {

class Body {
 public:
  // content_length: 0 for none, -1 for a chunked body.
  Body(Reader& reader, std::int64_t content_length) noexcept;

  // Called once before the first read (the 100-continue interim answer).
  void on_first_read(std::function<void()> fn) { first_read_ = std::move(fn); }
  void cancel_first_read() noexcept { first_read_ = nullptr; }

  // Up to `size` body bytes; `end` at the body's end. A body cut short by the
  // end of the stream, or broken chunked coding, is an error. Blocks.
  ReadStatus read(char* out, std::size_t size, std::size_t& got);

  // Reads and drops up to `limit` bytes; `dropped` tells how many.
  ReadStatus discard(std::int64_t limit, std::int64_t& dropped);

  // What is known to be left: the rest of a declared length, -1 when
  // unknown (chunked), 0 once the end has been read.
  std::int64_t known_unread() const noexcept;

  // Ends the body for the server: a rest of up to 256 KiB is read and
  // dropped; a larger rest (or one declared larger) is left, and
  // closed_early() tells so. Blocks for the reads.
  void close();

  bool saw_end() const noexcept { return saw_end_; }
  bool closed() const noexcept { return closed_; }
  bool closed_early() const noexcept { return closed_early_; }
  bool failed() const noexcept { return failed_; }

 private:
  enum class Chunk { size_line, data, data_end, done };

  ReadStatus read_chunked(char* out, std::size_t size, std::size_t& got);
  ReadStatus next_chunk_size();
  ReadStatus read_trailer();
  ReadStatus fail() noexcept {
    failed_ = true;
    return ReadStatus::error;
  }

  Reader& reader_;
  bool chunked_;
  std::int64_t remain_;  // of a declared length, or of the current chunk
  Chunk chunk_ = Chunk::size_line;
  std::function<void()> first_read_;
  bool saw_end_ = false;
  bool closed_ = false;
  bool closed_early_ = false;
  bool failed_ = false;
};

}  // namespace http
