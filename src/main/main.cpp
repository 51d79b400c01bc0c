/*
 * Starts the service: prints the banner, builds the engine with its default middleware, loads the
 * allowed origins, routes GET /getMac to the WebSocket handler and then hands control to the
 * engine.
 */
#include <string_view>

#include "engine/engine.h"
#include "main/allowed_origins.h"
#include "main/web_socket_server.h"
#include "platform/console.h"
#include "platform/process.h"

namespace {

constexpr std::string_view banner_line = "仓储登录安全插件启动中....\n";
constexpr std::string_view separator_line =
    "===================================================================\n";
constexpr std::string_view ready_line = "启动完毕！！请在浏览器刷新仓储登录页面；即可通过账号密码登录~~\n";

void print(std::string_view line) { platform::console_write(platform::StreamId::out, line); }

}  // namespace

int main() {
  platform::init_process();
  print(banner_line);
  engine::Engine app = engine::Engine::with_default_middleware(engine::console_output());
  websocket::Options options;
  options.allowed_origins = load_allowed_origins();
  app.get("/getMac",
          {"main.webSocketServer", [&options](engine::Context& c) { webSocketServer(c, options); }});
  print(separator_line);
  print(ready_line);
  print(separator_line);
  app.run();
  return 0;
}
