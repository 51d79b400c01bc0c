#include <chrono>
#include <memory>
#include <string>

#include "http/response_writer.h"
#include "websocket/detail/handshake.h"
#include "websocket/websocket.h"

namespace websocket {

using namespace std::chrono_literals;
namespace d = detail;

UpgradeResult upgrade(const http::Request& request, http::ResponseWriter& writer, const Options& options) {
  if (auto e = d::check_handshake(request, options.allowed_origins)) return {nullptr, e};
  http::TakeOver taken = writer.take_over();
  if (taken.error || !taken.stream) {
    if (taken.stream) taken.stream->close();
    return {nullptr, taken.error ? taken.error : std::make_error_code(std::errc::not_connected)};
  }
  // Bytes behind the request would be the client's first frames, read into a
  // buffer that is not ours: refuse rather than lose or reorder them.
  if (!taken.buffered.empty()) {
    taken.stream->close();
    return {nullptr, errc::data_before_handshake};
  }
  auto connection = std::make_unique<Connection>(std::move(taken.stream), options.read_buffer_size,
                                                 options.write_buffer_size);
  const std::string answer = d::switching_protocols_answer(*request.headers.get("Sec-Websocket-Key"));
  platform::Stream& stream = *connection->stream_;
  stream.set_write_timeout(0ms);
  if (const auto r = stream.write(answer); r.error) {
    stream.close();
    return {nullptr, r.error};
  }
  return {std::move(connection), {}};
}

}  // namespace websocket
