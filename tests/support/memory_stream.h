#pragma once
// An in-memory platform::Stream: reads come from a script of pieces, every
// write is recorded as its own entry, and the N-th write can be made to fail.

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/stream.h"

namespace test {

class MemoryStream final : public platform::Stream {
 public:
  MemoryStream() = default;
  // The input, handed out in pieces of at most `piece` bytes (0: whole).
  explicit MemoryStream(std::string input, std::size_t piece = 0);

  // Queue one read result of exactly these bytes.
  void push_read(std::string bytes);
  // After the queued input is used up, reads fail with this error instead of
  // giving the end of the stream.
  void fail_reads_after_input(std::error_code e) { read_error_ = e; }
  // The n-th write from now (1-based) fails with e; 0 disables.
  void fail_write(int n, std::error_code e) {
    fail_write_at_ = n;
    write_error_ = e;
  }

  platform::IoResult read_some(char* buffer, std::size_t size) override;
  platform::IoResult write(std::string_view data) override;
  platform::IoResult write2(std::string_view a, std::string_view b) override;
  std::error_code set_write_timeout(std::chrono::milliseconds t) override;
  std::error_code shutdown_write() override;
  std::error_code close() override;
  std::string_view peer_address() const override { return peer_; }

  // Everything written, and each write call's bytes separately.
  std::string output() const;
  const std::vector<std::string>& writes() const { return writes_; }
  bool closed() const { return closed_; }
  bool write_shut() const { return write_shut_; }
  // The time from shutting the sending side to closing the connection; zero
  // when either did not happen.
  std::chrono::steady_clock::duration shut_to_close() const;
  std::chrono::milliseconds write_timeout() const { return timeout_; }
  void set_peer(std::string p) { peer_ = std::move(p); }

 private:
  std::deque<std::string> reads_;
  std::error_code read_error_;
  int fail_write_at_ = 0;
  std::error_code write_error_;
  std::vector<std::string> writes_;
  std::vector<int> gather_;  // number of pieces of each write
  bool closed_ = false;
  bool write_shut_ = false;
  std::chrono::steady_clock::time_point shut_at_{}, closed_at_{};
  std::chrono::milliseconds timeout_{0};
  std::string peer_ = "127.0.0.1:40000";

  platform::IoResult record(std::string data);

 public:
  // 1 for a plain write, 2 for a gather write; one entry per write.
  const std::vector<int>& write_pieces() const { return gather_; }
};

}  // namespace test
