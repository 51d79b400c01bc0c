#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

#include "websocket/detail/frame.h"
#include "websocket/websocket.h"

namespace websocket {

namespace {

using namespace std::chrono_literals;
namespace d = detail;

// Control frames written by the layer itself give up after this long, so a
// stalled client cannot hold a read forever on its pong or close answer.
constexpr auto control_deadline = 1s;

constexpr std::size_t default_buffer_size = 1024;

bool is_message_type(int type) {
  return type == text_message || type == binary_message || type == close_message || type == ping_message ||
         type == pong_message;
}

}  // namespace

Connection::Connection(std::unique_ptr<platform::Stream> stream, std::size_t read_buffer_size,
                       std::size_t write_buffer_size)
    : stream_(std::move(stream)),
      read_capacity_(read_buffer_size ? read_buffer_size : default_buffer_size),
      write_room_(write_buffer_size ? write_buffer_size : default_buffer_size) {
  read_buffer_ = std::make_unique_for_overwrite<char[]>(read_capacity_);
  write_buffer_ = std::make_unique_for_overwrite<char[]>(d::max_frame_header + write_room_);
}

Connection::~Connection() = default;

std::error_code Connection::close() { return stream_->close(); }

// ---- reading ----------------------------------------------------------------

// Blocks for at least one byte. Fails with the network's error, or
// end_of_stream when the peer has finished sending.
std::error_code Connection::fill() {
  const auto r = stream_->read_some(read_buffer_.get(), read_capacity_);
  if (r.error) return r.error;
  if (r.bytes == 0) return errc::end_of_stream;
  read_pos_ = 0;
  read_end_ = r.bytes;
  return {};
}

std::error_code Connection::read_exact(char* out, std::size_t n) {
  while (n > 0) {
    if (read_pos_ == read_end_)
      if (auto e = fill()) return e;
    const std::size_t k = std::min(n, read_end_ - read_pos_);
    std::memcpy(out, read_buffer_.get() + read_pos_, k);
    read_pos_ += k;
    out += k;
    n -= k;
  }
  return {};
}

ReadResult Connection::read_message(std::string& payload) {
  payload.clear();
  if (read_error_) return {no_message, read_error_};
  message_length_ = 0;
  int type = no_message;
  const std::error_code e = read_frames(payload, type);
  if (e) {
    read_error_ = e;
    if (e == errc::end_of_stream) close_code_ = d::close_abnormal;
  }
  return {type, e};
}

// Reads frames until a data message is complete; control frames are handled
// on the way. type is set once the message's first frame has been read.
std::error_code Connection::read_frames(std::string& payload, int& type) {
  for (;;) {
    bool fin = false;
    int opcode = 0;
    std::uint64_t length = 0;
    if (auto e = read_frame_header(fin, opcode, length)) return e;
    if (d::is_control(opcode)) {
      if (auto e = handle_control(opcode, static_cast<std::size_t>(length))) return e;
      continue;
    }
    if (opcode != d::opcode_continuation) type = opcode;
    if (length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - message_length_)
      return errc::read_limit;
    if (message_length_ + length > max_message_size) {
      static constexpr char too_big[2] = {static_cast<char>(d::close_too_big >> 8),
                                          static_cast<char>(d::close_too_big & 0xFF)};
      write_control(close_message, {too_big, 2});
      return errc::read_limit;
    }
    message_length_ += length;
    if (auto e = read_payload(payload, length)) return e;
    if (fin) return {};
  }
}

// Reads one frame header with its extended length and mask key. A rule
// broken by the first two bytes is answered with the protocol-error close.
std::error_code Connection::read_frame_header(bool& fin, int& opcode, std::uint64_t& length) {
  std::uint8_t head[2];
  if (auto e = read_exact(reinterpret_cast<char*>(head), 2)) return e;
  if (const std::string faults = d::frame_start_faults(head[0], head[1], message_open_); !faults.empty()) {
    write_control(close_message, d::protocol_close_payload(faults));
    return errc::protocol;
  }
  const d::FrameStart start = d::decode_frame_start(head[0], head[1]);
  fin = start.fin;
  opcode = start.opcode;
  if (!d::is_control(opcode)) message_open_ = !fin;

  length = start.length7;
  if (const std::size_t n = d::extended_length_size(start.length7)) {
    std::uint8_t ext[8];
    if (auto e = read_exact(reinterpret_cast<char*>(ext), n)) return e;
    length = 0;
    for (std::size_t i = 0; i < n; ++i) length = length << 8 | ext[i];
    if (n == 8 && (ext[0] & 0x80)) return errc::read_limit;
  }
  if (auto e = read_exact(reinterpret_cast<char*>(mask_.data()), mask_.size())) return e;
  mask_pos_ = 0;
  frame_remaining_ = length;
  return {};
}

// Appends the current data frame's payload, unmasked where it lies in the
// read buffer. On failure payload keeps what had arrived.
std::error_code Connection::read_payload(std::string& payload, std::uint64_t length) {
  // Bounded by max_message_size, so the announced length is safe to reserve.
  payload.reserve(payload.size() + static_cast<std::size_t>(length));
  while (frame_remaining_ > 0) {
    if (read_pos_ == read_end_)
      if (auto e = fill()) return e;
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(frame_remaining_, read_end_ - read_pos_));
    char* p = read_buffer_.get() + read_pos_;
    d::unmask(p, n, mask_, mask_pos_);
    payload.append(p, n);
    read_pos_ += n;
    frame_remaining_ -= n;
  }
  return {};
}

// Handles a ping, pong or close frame whose header has been read. Returns a
// failure when the read must end.
std::error_code Connection::handle_control(int opcode, std::size_t length) {
  char body[d::max_control_payload];
  if (auto e = read_exact(body, length)) return e;
  unsigned pos = 0;
  d::unmask(body, length, mask_, pos);
  const std::string_view payload(body, length);

  if (opcode == pong_message) return {};
  if (opcode == ping_message) {
    const std::error_code e = write_control(pong_message, payload);
    // A close already sent or a busy write lock leaves the ping unanswered;
    // the connection itself is still readable.
    if (!e || e == errc::close_sent || e == errc::write_timeout) return {};
    return e;
  }
  const d::CloseCheck check = d::check_close_payload(payload);
  if (!check.fault.empty()) {
    write_control(close_message, d::protocol_close_payload(check.fault));
    return errc::protocol;
  }
  close_code_ = check.code;
  close_reason_.assign(check.reason);
  // Echo the code alone; a close without a code is answered with none.
  write_control(close_message,
                check.code == d::close_no_status ? payload.substr(0, 0) : payload.substr(0, 2));
  return errc::closed;
}

// ---- writing ----------------------------------------------------------------

std::error_code Connection::stored_write_error() const {
  std::lock_guard lock(write_error_lock_);
  return write_error_;
}

void Connection::store_write_error(std::error_code e) {
  std::lock_guard lock(write_error_lock_);
  if (!write_error_) write_error_ = e;
}

std::error_code Connection::finish_write(const platform::IoResult& r, int opcode) {
  if (r.error) {
    store_write_error(r.error);
    return r.error;
  }
  if (opcode == close_message) store_write_error(errc::close_sent);
  return {};
}

// Writes one control frame (payload <= 125 bytes) within a second of being
// asked: the wait for the write lock and the network write share the deadline.
std::error_code Connection::write_control(int opcode, std::string_view payload) {
  const auto deadline = std::chrono::steady_clock::now() + control_deadline;
  if (!write_lock_.acquire_until(deadline)) return errc::write_timeout;
  const d::TokenHold hold(write_lock_);
  if (auto e = stored_write_error()) return e;

  char frame[2 + d::max_control_payload];
  frame[0] = static_cast<char>(0x80 | opcode);
  frame[1] = static_cast<char>(payload.size());
  if (!payload.empty()) std::memcpy(frame + 2, payload.data(), payload.size());

  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  stream_->set_write_timeout(std::max(left, std::chrono::milliseconds(1)));
  return finish_write(stream_->write({frame, 2 + payload.size()}), opcode);
}

std::error_code Connection::write_message(int type, std::string_view payload) {
  if (!is_message_type(type)) return errc::bad_type;
  if (auto e = stored_write_error()) return e;
  if (d::is_control(type) && payload.size() > d::max_control_payload) return errc::invalid_control;

  char* room = write_buffer_.get() + d::max_frame_header;
  const std::size_t first = std::min(payload.size(), write_room_);
  if (first > 0) std::memcpy(room, payload.data(), first);
  std::uint8_t header[10];
  const std::size_t header_size = d::encode_frame_header(type, payload.size(), header);
  char* frame = room - header_size;
  std::memcpy(frame, header, header_size);
  const std::string_view head(frame, header_size + first);

  write_lock_.acquire();
  const d::TokenHold hold(write_lock_);
  if (auto e = stored_write_error()) return e;
  // Data frames have no time limit; this also drops one a control frame left.
  stream_->set_write_timeout(std::chrono::milliseconds(0));
  const platform::IoResult r =
      payload.size() <= write_room_ ? stream_->write(head) : stream_->write2(head, payload.substr(first));
  return finish_write(r, type);
}

}  // namespace websocket
