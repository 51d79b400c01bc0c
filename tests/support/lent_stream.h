#pragma once
// A stream that lends out a test-owned MemoryStream, so that a test can look
// at it after the layer under test has dropped its handle.

#include <algorithm>
#include <string>

#include "support/memory_stream.h"

namespace test {

class LentStream : public platform::Stream {
 public:
  // `arrived`, when given, is what a read that does not wait finds; it is
  // used up as it is read.
  explicit LentStream(MemoryStream& m, std::string* arrived = nullptr) : m_(m), arrived_(arrived) {}
  platform::IoResult read_some(char* b, std::size_t n) override { return m_.read_some(b, n); }
  platform::IoResult read_available(char* b, std::size_t n) override {
    if (!arrived_) return {};
    const std::size_t k = std::min(n, arrived_->size());
    arrived_->copy(b, k);
    arrived_->erase(0, k);
    return {k, {}};
  }
  platform::IoResult write(std::string_view d) override { return m_.write(d); }
  platform::IoResult write2(std::string_view a, std::string_view b) override { return m_.write2(a, b); }
  std::error_code set_write_timeout(std::chrono::milliseconds t) override { return m_.set_write_timeout(t); }
  std::error_code shutdown_write() override { return m_.shutdown_write(); }
  std::error_code close() override { return m_.close(); }
  std::string_view peer_address() const override { return m_.peer_address(); }

 protected:
  MemoryStream& m_;

 private:
  std::string* arrived_;
};

}  // namespace test
