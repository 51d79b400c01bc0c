/*
 * Plays scripted input back through read_some and records each successful write, so tests can
 * check exactly what a layer read and wrote. Reads take bytes from a queue of pieces. write and
 * write2 both pass through record, which applies the closed, shut and failure checks before it
 * stores the bytes, and only a stored write notes its piece count. shutdown_write and close each
 * take a timestamp on their first call, so shut_to_close can measure the gap between them.
 */
#include "support/memory_stream.h"

#include <algorithm>
#include <cstring>

namespace test {

MemoryStream::MemoryStream(std::string input, std::size_t piece) {
  // A piece of 0 means one read for the whole input; the max with 1 keeps the loop step above
  // zero, and an empty input then queues nothing. For example, 10 bytes with piece 4 queue reads
  // of 4, 4 and 2.
  if (piece == 0) piece = std::max<std::size_t>(input.size(), 1);
  for (std::size_t i = 0; i < input.size(); i += piece) reads_.push_back(input.substr(i, piece));
}

void MemoryStream::push_read(std::string bytes) { reads_.push_back(std::move(bytes)); }

platform::IoResult MemoryStream::read_some(char* buffer, std::size_t size) {
  if (closed_) return {0, std::make_error_code(std::errc::bad_file_descriptor)};
  while (!reads_.empty() && reads_.front().empty()) reads_.pop_front();
  // With no error set, this is {0, no error}, which is the end of the stream.
  if (reads_.empty()) return {0, read_error_};
  std::string& front = reads_.front();
  const std::size_t n = std::min(size, front.size());
  std::memcpy(buffer, front.data(), n);
  front.erase(0, n);
  if (front.empty()) reads_.pop_front();
  return {n, {}};
}

platform::IoResult MemoryStream::record(std::string data) {
  if (closed_ || write_shut_) return {0, std::make_error_code(std::errc::broken_pipe)};
  // Counts down once per write. With fail_write(2, e), the first write takes the counter to 1 and
  // passes, and the second takes it to 0 and fails unrecorded. Later writes see 0 and succeed
  // again.
  if (fail_write_at_ > 0 && --fail_write_at_ == 0) return {0, write_error_};
  const std::size_t n = data.size();
  writes_.push_back(std::move(data));
  return {n, {}};
}

platform::IoResult MemoryStream::write(std::string_view data) {
  auto r = record(std::string(data));
  // gather_ only grows for stored writes, so it stays the same length as writes_.
  if (!r.error) gather_.push_back(1);
  return r;
}

platform::IoResult MemoryStream::write2(std::string_view a, std::string_view b) {
  std::string both(a);
  both += b;
  auto r = record(std::move(both));
  if (!r.error) gather_.push_back(2);
  return r;
}

std::error_code MemoryStream::set_write_timeout(std::chrono::milliseconds t) {
  timeout_ = t;
  return {};
}

std::error_code MemoryStream::shutdown_write() {
  // Only the first call sets the time.
  if (!write_shut_) shut_at_ = std::chrono::steady_clock::now();
  write_shut_ = true;
  return {};
}

std::error_code MemoryStream::close() {
  if (!closed_) closed_at_ = std::chrono::steady_clock::now();
  closed_ = true;
  return {};
}

std::chrono::steady_clock::duration MemoryStream::shut_to_close() const {
  if (!write_shut_ || !closed_) return {};
  return closed_at_ - shut_at_;
}

std::string MemoryStream::output() const {
  std::string all;
  for (const auto& w : writes_) all += w;
  return all;
}

}  // namespace test
