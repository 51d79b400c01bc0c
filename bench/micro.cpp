// Micro-benchmarks of the pure pieces on the message path: the request-head
// reader, frame reading and writing over an in-memory stream, unmasking, MAC
// list formatting, and one adapter listing through the platform layer.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "http/head.h"
#include "http/limits.h"
#include "http/reader.h"
#include "http/request.h"
#include "main/mac_address.h"
#include "platform/adapters.h"
#include "platform/stream.h"
#include "websocket/detail/frame.h"
#include "websocket/websocket.h"

namespace {

// Hands out the same bytes again and again, in reads of at most `piece`
// bytes, and swallows writes: a connection that never ends and never copies
// more than a socket would.
class LoopStream final : public platform::Stream {
 public:
  explicit LoopStream(std::string input, std::size_t piece = 1 << 20)
      : input_(std::move(input)), piece_(piece) {}
  platform::IoResult read_some(char* buffer, std::size_t size) override {
    const std::size_t n = std::min({size, piece_, input_.size() - pos_});
    std::memcpy(buffer, input_.data() + pos_, n);
    pos_ = (pos_ + n) % input_.size();
    return {n, {}};
  }
  platform::IoResult write(std::string_view data) override {
    written_ += data.size();
    return {data.size(), {}};
  }
  platform::IoResult write2(std::string_view a, std::string_view b) override {
    written_ += a.size() + b.size();
    return {a.size() + b.size(), {}};
  }
  std::error_code set_write_timeout(std::chrono::milliseconds) override { return {}; }
  std::error_code shutdown_write() override { return {}; }
  std::error_code close() override { return {}; }
  std::string_view peer_address() const override { return "127.0.0.1:40000"; }
  std::size_t written() const { return written_; }

 private:
  std::string input_;
  std::size_t piece_;
  std::size_t pos_ = 0;
  std::size_t written_ = 0;
};

// A masked client frame: FIN, the opcode, the payload of n bytes.
std::string client_frame(int opcode, std::size_t n, bool fin = true) {
  std::string f;
  f += static_cast<char>((fin ? 0x80 : 0) | opcode);
  if (n < 126) {
    f += static_cast<char>(0x80 | n);
  } else if (n < 65536) {
    f += static_cast<char>(0x80 | 126);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n & 0xff);
  } else {
    f += static_cast<char>(0x80 | 127);
    for (int i = 7; i >= 0; --i) f += static_cast<char>((n >> (8 * i)) & 0xff);
  }
  const char key[4] = {0x12, 0x34, 0x56, 0x78};
  f.append(key, 4);
  for (std::size_t i = 0; i < n; ++i) f += static_cast<char>('a' ^ key[i % 4]);
  return f;
}

// One whole message per iteration, payload of range(0) bytes in one frame.
void BM_read_message(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  websocket::Connection c(std::make_unique<LoopStream>(client_frame(1, n)), 1024, 1024);
  std::string payload;
  for (auto _ : state) {
    auto r = c.read_message(payload);
    if (r.error) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(payload.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_read_message)->Arg(6)->Arg(125)->Arg(1024)->Arg(16384);

// The same message arriving in four fragments, read a byte at a time from
// the stream: the slowest way in.
void BM_read_message_fragmented_bytewise(benchmark::State& state) {
  std::string in = client_frame(1, 16, false) + client_frame(0, 16, false) + client_frame(0, 16, false) +
                   client_frame(0, 16, true);
  websocket::Connection c(std::make_unique<LoopStream>(in, 1), 1024, 1024);
  std::string payload;
  for (auto _ : state) {
    auto r = c.read_message(payload);
    if (r.error) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(payload.data());
  }
}
BENCHMARK(BM_read_message_fragmented_bytewise);

// One reply frame per iteration: a MAC list of range(0) bytes.
void BM_write_message(benchmark::State& state) {
  const std::string reply(static_cast<std::size_t>(state.range(0)), 'f');
  websocket::Connection c(std::make_unique<LoopStream>("x"), 1024, 1024);
  for (auto _ : state) {
    auto e = c.write_message(websocket::text_message, reply);
    if (e) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_write_message)->Arg(17)->Arg(125)->Arg(1024)->Arg(1025)->Arg(65536);

void BM_unmask(benchmark::State& state) {
  std::vector<char> data(static_cast<std::size_t>(state.range(0)), 'x');
  const std::array<std::uint8_t, 4> key{1, 2, 3, 4};
  for (auto _ : state) {
    unsigned pos = 0;
    websocket::detail::unmask(data.data(), data.size(), key, pos);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0)));
}
BENCHMARK(BM_unmask)->Arg(6)->Arg(1024)->Arg(65536);

// A MAC list of range(0) six-byte addresses, as getMacAddress builds it.
void BM_mac_list(benchmark::State& state) {
  const std::array<std::uint8_t, 6> address{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  for (auto _ : state) {
    std::string list;
    list.reserve(128);
    for (std::int64_t i = 0; i < state.range(0); ++i) append_mac_entry(list, address);
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK(BM_mac_list)->Arg(1)->Arg(4)->Arg(16);

// The upgrade request a browser sends from the login page.
constexpr std::string_view browser_upgrade =
    "GET /getMac HTTP/1.1\r\n"
    "Host: 127.0.0.1:8888\r\n"
    "Connection: Upgrade\r\n"
    "Pragma: no-cache\r\n"
    "Cache-Control: no-cache\r\n"
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36\r\n"
    "Upgrade: websocket\r\n"
    "Origin: http://wms.example.com\r\n"
    "Sec-WebSocket-Version: 13\r\n"
    "Accept-Encoding: gzip, deflate, br\r\n"
    "Accept-Language: zh-CN,zh;q=0.9\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n"
    "\r\n";

// One request head per iteration, read and checked as the server does it;
// range(0) is the size of the stream's reads (the whole head, or 1 byte).
void BM_read_request_head(benchmark::State& state) {
  LoopStream stream{std::string(browser_upgrade), static_cast<std::size_t>(state.range(0))};
  http::Reader reader(stream);
  for (auto _ : state) {
    http::Request request;
    reader.set_budget(http::head_read_budget);
    if (http::read_request_head(reader, request) != http::HeadOutcome::ok)
      state.SkipWithError("head refused");
    benchmark::DoNotOptimize(request.headers.empty());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * browser_upgrade.size()));
}
BENCHMARK(BM_read_request_head)->Arg(1 << 20)->Arg(1);

class CountAdapters final : public platform::AdapterVisitor {
 public:
  // No override marks: restart() joins the interface in a later change.
  void adapter(std::span<const std::uint8_t> address) { count += address.size(); }
  void restart() { count = 0; }
  std::size_t count = 0;
};

// One adapter listing through the platform layer: a system call round trip,
// the floor under every message's cost.
void BM_list_adapters(benchmark::State& state) {
  for (auto _ : state) {
    CountAdapters v;
    if (platform::list_adapters(v)) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(v.count);
  }
}
BENCHMARK(BM_list_adapters);

// The whole MAC list as the handler gets it, listing included.
void BM_getMacAddress(benchmark::State& state) {
  for (auto _ : state) {
    std::string list = getMacAddress();
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK(BM_getMacAddress);

}  // namespace

BENCHMARK_MAIN();
