#pragma once
// A failed operation on a network connection, as an exception that a handler
// lets escape. The failure recovery treats one whose system-call text tells
// of a broken pipe or a reset connection as a broken connection.

#include <stdexcept>
#include <string>
#include <system_error>

namespace engine {

class NetError : public std::runtime_error {
 public:
  // op: what was being done ("write tcp 127.0.0.1:8888->127.0.0.1:50000");
  // call: the failed system call ("write"); code: its error.
  NetError(std::string op, std::string call, std::error_code code)
      : std::runtime_error(text(op, call, code)), op_(std::move(op)), call_(std::move(call)), code_(code) {}

  const std::string& op() const noexcept { return op_; }
  const std::string& call() const noexcept { return call_; }
  std::error_code code() const noexcept { return code_; }
  // "<call>: <system message>"
  std::string syscall_text() const { return call_ + ": " + code_.message(); }

 private:
  static std::string text(const std::string& op, const std::string& call, std::error_code code) {
    std::string t = op;
    if (!t.empty()) t += ": ";
    return t + call + ": " + code.message();
  }

  std::string op_;
  std::string call_;
  std::error_code code_;
};

}  // namespace engine
