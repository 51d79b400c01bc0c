// Drives the frame reader with arbitrary client bytes, delivered in pieces of
// random sizes, and checks what the layer promises: read results of a known
// shape, failures that stick, and only well-formed control frames written.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "support/memory_stream.h"
#include "websocket/websocket.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Every frame the layer writes while reading is an unmasked final pong or
// close of at most 125 bytes, and each is one write.
void check_written(const test::MemoryStream& m) {
  for (const std::string& w : m.writes()) {
    check(w.size() >= 2);
    const auto b0 = static_cast<std::uint8_t>(w[0]);
    const auto b1 = static_cast<std::uint8_t>(w[1]);
    check(b0 == 0x88 || b0 == 0x8A);
    check(b1 <= 125 && w.size() == 2u + b1);
    if (b0 == 0x88) check(b1 == 0 || b1 >= 2);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::uint32_t seed = data[0] | std::uint32_t{data[1]} << 8;
  data += 2;
  size -= 2;

  auto memory = std::make_unique<test::MemoryStream>();
  test::MemoryStream& m = *memory;
  for (std::size_t i = 0; i < size;) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t piece = 1 + (seed >> 16) % 40;
    const std::size_t n = piece < size - i ? piece : size - i;
    m.push_read(std::string(reinterpret_cast<const char*>(data + i), n));
    i += n;
  }
  if (seed & 0x10000) m.fail_write(1 + (seed >> 20) % 3, std::make_error_code(std::errc::broken_pipe));

  websocket::Connection conn(std::move(memory), 1024, 1024);
  std::string payload;
  for (int i = 0; i < 64; ++i) {
    const auto r = conn.read_message(payload);
    if (!r.error) {
      check(r.type == websocket::text_message || r.type == websocket::binary_message);
      check(payload.size() <= websocket::max_message_size);
      continue;
    }
    check(r.type == websocket::no_message || r.type == websocket::text_message ||
          r.type == websocket::binary_message);
    check(payload.size() <= websocket::max_message_size);
    const std::size_t written = m.writes().size();
    const auto again = conn.read_message(payload);
    check(again.type == websocket::no_message && again.error == r.error && payload.empty());
    check(m.writes().size() == written);
    break;
  }
  check_written(m);
  return 0;
}
