/*
 * Reads a request body through the shared Reader. A declared length is counted down; chunked
 * coding is walked as a small state machine of size line, data, CRLF and trailer. read() is the
 * one entry point, discard() and close() drain through it, and fail() latches failed_ so every
 * later read returns error.
 */
#include "http/body.h"

#include <algorithm>
#include <string>

#include "http/limits.h"

namespace http {

Body::Body(Reader& reader, std::int64_t content_length) noexcept
    : reader_(reader), chunked_(content_length < 0), remain_(content_length < 0 ? 0 : content_length) {
  // A declared length of zero is already at its end, so read() returns end without touching the
  // stream.
  if (!chunked_ && remain_ == 0) saw_end_ = true;
}

std::int64_t Body::known_unread() const noexcept {
  if (saw_end_) return 0;
  return chunked_ ? -1 : remain_;
}

ReadStatus Body::read(char* out, std::size_t size, std::size_t& got) {
  got = 0;
  if (saw_end_) return ReadStatus::end;
  if (failed_ || closed_) return ReadStatus::error;
  if (first_read_) {
    // The callback is moved out and cleared before it runs, so it fires only once even if it
    // throws.
    auto fn = std::move(first_read_);
    first_read_ = nullptr;
    fn();
  }
  if (chunked_) return read_chunked(out, size, got);
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::int64_t>(remain_, static_cast<std::int64_t>(size)));
  const ReadStatus s = reader_.read_some(out, want, got);
  // Any non-ok result, including the stream ending before remain_ reaches zero, fails the body.
  if (s != ReadStatus::ok) return fail();
  remain_ -= static_cast<std::int64_t>(got);
  if (remain_ == 0) saw_end_ = true;
  return ReadStatus::ok;
}

ReadStatus Body::next_chunk_size() {
  std::string line;
  const ReadStatus s = reader_.read_line(line, max_chunk_line_bytes);
  if (s != ReadStatus::ok) return fail();
  // Extensions after ";" are ignored, and so are blanks at the end.
  const std::size_t semi = line.find(';');
  if (semi != std::string::npos) line.resize(semi);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  // More than 16 hex digits cannot fit in 64 bits. Sixteen digits can still exceed INT64_MAX, as
  // "8000000000000000" does, and the check below refuses that.
  if (line.empty() || line.size() > 16) return fail();
  std::uint64_t n = 0;
  for (char c : line) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      return fail();
    n = n << 4 | static_cast<unsigned>(v);
  }
  if (n > static_cast<std::uint64_t>(INT64_MAX)) return fail();
  remain_ = static_cast<std::int64_t>(n);
  chunk_ = n == 0 ? Chunk::done : Chunk::data;
  return ReadStatus::ok;
}

// Trailer fields after the last chunk are read and dropped, within one
// read buffer's worth of bytes.
ReadStatus Body::read_trailer() {
  std::size_t total = 0;
  std::string line;
  for (;;) {
    line.clear();
    // The line limit shrinks by what the trailer has already used, each line counted with its
    // CRLF, so all trailer lines together stay under max_chunk_line_bytes.
    const ReadStatus s = reader_.read_line(line, max_chunk_line_bytes - total);
    if (s != ReadStatus::ok) return fail();
    if (line.empty()) return ReadStatus::ok;
    total += line.size() + 2;
    if (total >= max_chunk_line_bytes) return fail();
  }
}

ReadStatus Body::read_chunked(char* out, std::size_t size, std::size_t& got) {
  for (;;) {
    switch (chunk_) {
      case Chunk::size_line:
        if (next_chunk_size() != ReadStatus::ok) return ReadStatus::error;
        break;
      case Chunk::data: {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::int64_t>(remain_, static_cast<std::int64_t>(size)));
        if (reader_.read_some(out, want, got) != ReadStatus::ok) return fail();
        remain_ -= static_cast<std::int64_t>(got);
        if (remain_ == 0) chunk_ = Chunk::data_end;
        return ReadStatus::ok;
      }
      case Chunk::data_end:
        // Each chunk's data must be followed by exactly CRLF before the next size line.
        if (reader_.fill_to(2) != ReadStatus::ok) return fail();
        if (reader_.data()[0] != '\r' || reader_.data()[1] != '\n') return fail();
        reader_.consume(2);
        chunk_ = Chunk::size_line;
        break;
      case Chunk::done:
        if (read_trailer() != ReadStatus::ok) return ReadStatus::error;
        saw_end_ = true;
        return ReadStatus::end;
    }
  }
}

ReadStatus Body::discard(std::int64_t limit, std::int64_t& dropped) {
  dropped = 0;
  char scratch[1024];
  while (dropped < limit) {
    std::size_t got = 0;
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::int64_t>(limit - dropped, sizeof scratch));
    const ReadStatus s = read(scratch, want, got);
    dropped += static_cast<std::int64_t>(got);
    if (s != ReadStatus::ok) return s;
  }
  return ReadStatus::ok;
}

void Body::close() {
  if (closed_) return;
  first_read_ = nullptr;
  if (!saw_end_ && !failed_) {
    // A declared rest larger than the limit is not read at all. A chunked or smaller rest is
    // drained, and a drain that uses the whole limit counts as closed early, since more may
    // remain.
    if (!chunked_ && remain_ > max_unread_body_bytes) {
      closed_early_ = true;
    } else {
      std::int64_t dropped = 0;
      discard(max_unread_body_bytes, dropped);
      if (dropped == max_unread_body_bytes) closed_early_ = true;
    }
  }
  closed_ = true;
}

}  // namespace http
