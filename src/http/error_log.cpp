#include "http/error_log.h"

#include <chrono>

#include "platform/console.h"

namespace http {

namespace {

void append_number(std::string& out, int v, int width) {
  std::string digits = std::to_string(v < 0 ? 0 : v);
  if (static_cast<int>(digits.size()) < width)
    out.append(static_cast<std::size_t>(width) - digits.size(), '0');
  out += digits;
}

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
  append_number(line, t.year, 4);
  line += '/';
  append_number(line, t.month, 2);
  line += '/';
  append_number(line, t.day, 2);
  line += ' ';
  append_number(line, t.hour, 2);
  line += ':';
  append_number(line, t.minute, 2);
  line += ':';
  append_number(line, t.second, 2);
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
