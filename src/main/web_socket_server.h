#pragma once
// The handler of GET /getMac.

#include "engine/context.h"
#include "websocket/websocket.h"

inline constexpr std::string_view read_failure_line = "获取MAC地址失败\n";
inline constexpr std::string_view send_failure_line = "mac地址传输失败,请检查\n";
inline constexpr std::string_view error_answer_text = "服务端无法正常连接， 请联系管理员...";

// Upgrades the request and answers every message with the MAC list, printing
// one line per message; a refused handshake gets the error answer (500,
// JSON). Returns when the connection ends, always with it closed.
void webSocketServer(engine::Context& context, const websocket::Options& options);
