#include "http/error_log.h"

#include <chrono>

#include "platform/console.h"

namespace http {

namespace {

class StandardErrorLog final : public ErrorLog {
 public:
  void print(std::string_view message) noexcept override {
    try {
      const std::string line = format_log_line(platform::to_local(std::chrono::system_clock::now()), message);
      platform::console_write(platform::StreamId::err, line);
    } catch (...) {
      // Out of memory for the line: it is lost, the server goes on.
    }
  }
};

}  // namespace

std::string format_log_line(const platform::LocalTime& t, std::string_view message) {
  std::string line;
  line.reserve(21 + message.size());
  platform::append_date_time(line, t, " ");
  line += ' ';
  line += message;
  if (line.back() != '\n') line += '\n';
  return line;
}

ErrorLog& standard_error_log() noexcept {
  static StandardErrorLog log;
  return log;
}

std::string_view routine_name(std::string_view signature) noexcept {
  std::string_view name = signature.substr(0, signature.find('('));
  // The return type stands before the name, separated by a blank; blanks
  // inside template arguments belong to the name.
  int depth = 0;
  for (std::size_t i = name.size(); i-- > 0;) {
    if (name[i] == '>')
      ++depth;
    else if (name[i] == '<')
      --depth;
    else if (name[i] == ' ' && depth == 0) {
      name = name.substr(i + 1);
      break;
    }
  }
  return name.empty() ? signature : name;
}

}  // namespace http
