/*
 * Reads from a stream through one 4096-byte array, whose unread bytes lie between begin_ and end_.
 * Every blocking refill goes through fill_once, which first slides the unread bytes to the front
 * and then asks the stream for no more than the room left and the budget left. read_line and
 * read_some take bytes from the front, while take_in_arrived tops the array up without blocking.
 * Once release has freed the array, no method may be called.
 */
#include "http/reader.h"

#include <algorithm>
#include <cstring>

namespace http {

Reader::Reader(platform::Stream& stream)
    : stream_(stream), buf_(std::make_unique<char[]>(connection_read_buffer_size)) {}

void Reader::release() noexcept {
  buf_.reset();
  begin_ = end_ = 0;
}

ReadStatus Reader::fill_once() {
  if (begin_ > 0) {
    std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // The slide above happens even when the budget is spent, so bytes already buffered stay
  // readable; a spent budget reports end without touching the stream.
  if (remain_ <= 0) return ReadStatus::end;
  std::size_t room = connection_read_buffer_size - end_;
  // With 100 bytes buffered and a budget of 50 left, the read asks for 50 rather than 3996.
  if (static_cast<std::int64_t>(room) > remain_) room = static_cast<std::size_t>(remain_);
  const platform::IoResult r = stream_.read_some(buf_.get() + end_, room);
  // Bytes that come with an error still count against the budget and stay buffered for the caller.
  end_ += r.bytes;
  remain_ -= static_cast<std::int64_t>(r.bytes);
  if (r.error) {
    error_ = r.error;
    return ReadStatus::error;
  }
  return r.bytes == 0 ? ReadStatus::end : ReadStatus::ok;
}

ReadStatus Reader::fill_to(std::size_t n) {
  n = std::min(n, connection_read_buffer_size);
  while (buffered() < n) {
    const ReadStatus s = fill_once();
    if (s != ReadStatus::ok) return s;
  }
  return ReadStatus::ok;
}

ReadStatus Reader::read_line(std::string& line, std::size_t max) {
  line_too_long_ = false;
  const std::size_t start = line.size();
  for (;;) {
    const char* p = data();
    const std::size_t n = buffered();
    const void* nl = n ? std::memchr(p, '\n', n) : nullptr;
    const std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - p) : n;
    if (line.size() - start + take > max) {
      line_too_long_ = true;
      return ReadStatus::error;
    }
    line.append(p, take);
    consume(take);
    if (nl) {
      consume(1);
      // A '\r' appended before a refill still counts when the newline opens the next fill, but a
      // '\r' that `line` held before this call is kept.
      if (line.size() > start && line.back() == '\r') line.pop_back();
      return ReadStatus::ok;
    }
    const ReadStatus s = fill_once();
    if (s == ReadStatus::ok) continue;
    if (s == ReadStatus::end && line.size() > start) return ReadStatus::ok;
    return s;
  }
}

ReadStatus Reader::read_some(char* out, std::size_t size, std::size_t& got) {
  got = 0;
  if (size == 0) return ReadStatus::ok;
  if (buffered() == 0) {
    const ReadStatus s = fill_once();
    // Bytes that arrived together with an end or an error are still handed out as ok; the status
    // surfaces only when nothing is buffered.
    if (s != ReadStatus::ok && buffered() == 0) return s;
  }
  got = std::min(size, buffered());
  std::memcpy(out, data(), got);
  consume(got);
  return ReadStatus::ok;
}

bool Reader::take_in_arrived() {
  if (begin_ > 0) {
    std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ < connection_read_buffer_size) {
    end_ += stream_.read_available(buf_.get() + end_, connection_read_buffer_size - end_).bytes;
  }
  // A buffer left short of full answers false without probing the stream.
  if (end_ < connection_read_buffer_size) return false;
  char probe = 0;
  return stream_.read_available(&probe, 1).bytes == 1;
}

}  // namespace http
