/*
 * Serves one upgraded WebSocket connection. Each incoming message triggers a fresh adapter
 * listing, a console line and a reply carrying the MAC list, until a read or a write fails.
 */
#include "main/web_socket_server.h"

#include <string>

#include "main/mac_address.h"
#include "platform/console.h"

void webSocketServer(engine::Context& context, const websocket::Options& options) {
  auto upgraded = websocket::upgrade(*context.request, context.writer, options);
  if (!upgraded.connection) {
    context.json(500, {{"msg", error_answer_text}});
    return;
  }
  websocket::Connection& connection = *upgraded.connection;
  // The connection is closed on every way out, an escaping exception too.
  struct Closer {
    websocket::Connection& c;
    ~Closer() { c.close(); }
  } closer{connection};

  std::string message;
  std::string line;
  for (;;) {
    const auto read = connection.read_message(message);
    if (read.error) {
      platform::console_write(platform::StreamId::out, read_failure_line);
      return;
    }
    // The adapters are listed anew for every message, so each reply reflects adapters that
    // appeared or vanished since the last one.
    const std::string macs = getMacAddress();
    line.assign(message);
    line += ' ';
    line += macs;
    line += '\n';
    platform::console_write(platform::StreamId::out, line);
    // The reply reuses the type of the received message; a result that tests true means the send
    // failed.
    if (connection.write_message(read.type, macs)) {
      platform::console_write(platform::StreamId::out, send_failure_line);
      return;
    }
  }
}
