// Feeds arbitrary bytes to the request reader: heads, their checks, and the
// bodies behind them, request after request as on a kept-open connection.
// The first byte picks the size of the reads, so split reads are covered.
#include <cstddef>
#include <cstdint>
#include <string>

#include "declared_length.h"
#include "http/body.h"
#include "http/head.h"
#include "support/memory_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  test::MemoryStream stream(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), piece);
  http::Reader reader(stream);
  for (int i = 0; i < 8; ++i) {
    reader.set_budget(http::head_read_budget);
    http::Request request;
    if (http::read_request_head(reader, request) != http::HeadOutcome::ok) break;
    if (!fuzz::declared_length_matches(request)) __builtin_trap();
    reader.lift_budget();
    http::Body body(reader, request.content_length);
    std::int64_t dropped = 0;
    const http::ReadStatus s = body.discard(http::max_unread_body_bytes, dropped);
    if (s == http::ReadStatus::error || dropped < 0) break;
    if (request.method == "POST") http::skip_blank_lines_after_post(reader);
  }
  return 0;
}
