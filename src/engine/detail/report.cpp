/*
 * Builds the texts that the failure recovery writes to standard error. request_dump rebuilds the
 * request head, and mask_credentials then masks the credential headers. append_stack_listing lists
 * the frames and, where a frame's source file opens, its trimmed source line. failure_text and
 * is_broken_connection rethrow the caught failure to inspect it, and failure_report joins these
 * pieces in one of three forms.
 */
#include "engine/detail/report.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <typeinfo>

#include "engine/detail/colour.h"
#include "engine/net_error.h"
#include "platform/hex.h"

namespace engine::detail {

namespace {

// Two line feeds and an escape sequence open every report; failure_report closes it with
// reset_colour.
constexpr std::string_view report_prefix = "\n\n\x1b[31m";

bool starts_with(std::string_view s, std::string_view p) noexcept { return s.substr(0, p.size()) == p; }

std::string_view trim(std::string_view s, std::string_view chars) noexcept {
  const std::size_t a = s.find_first_not_of(chars);
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(chars) - a + 1);
}

// Replaces each piece whose name is one of the credential headers.
std::string mask_credentials(std::string_view dump) {
  std::string out;
  out.reserve(dump.size());
  // Pieces are split on CRLF and the name is the text before the first ":", so the request line
  // and the final empty piece pass unchanged. A CRLF is added back only where one was found.
  for (std::size_t start = 0;;) {
    const std::size_t end = dump.find("\r\n", start);
    const std::string_view piece = dump.substr(start, end == std::string_view::npos ? end : end - start);
    const std::string_view name = piece.substr(0, piece.find(':'));
    if (name == "Authorization" || name == "Proxy-Authorization" || name == "Cookie") {
      out += name;
      out += ": *";
    } else {
      out += piece;
    }
    if (end == std::string_view::npos) break;
    out += "\r\n";
    start = end + 2;
  }
  return out;
}

// The source line `line` (1-based) of an open file, trimmed; "???" when the
// file has no such line.
std::string source_line(std::ifstream& file, int line) {
  std::string text;
  for (int n = 1; n <= line && std::getline(file, text); ++n) {
    if (n == line) {
      if (!text.empty() && text.back() == '\r') text.pop_back();
      return std::string(trim(text, " \t\n\v\f\r"));
    }
  }
  return "???";
}

}  // namespace

std::string request_dump(const http::Request& r) {
  std::string out;
  out += r.method;
  out += ' ';
  out += r.target;
  out += " HTTP/";
  out += std::to_string(r.major);
  out += '.';
  out += std::to_string(r.minor);
  out += "\r\n";
  // Absolute-form targets already carry the host, so they get no Host line.
  if (!starts_with(r.target, "http://") && !starts_with(r.target, "https://") && !r.host.empty()) {
    out += "Host: ";
    out += r.host;
    out += "\r\n";
  }
  if (!r.transfer_encoding.empty()) {
    out += "Transfer-Encoding: ";
    for (std::size_t i = 0; i < r.transfer_encoding.size(); ++i) {
      if (i > 0) out += ',';
      out += r.transfer_encoding[i];
    }
    out += "\r\n";
  }
  for (const auto& [name, values] : r.headers) {
    if (name == "Host" || name == "Transfer-Encoding" || name == "Trailer") continue;
    for (const std::string& value : values) {
      // CR and LF inside a value become spaces, so no value can start a new line of the dump.
      std::string v = value;
      std::replace_if(
          v.begin(), v.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
      out += name;
      out += ": ";
      out += trim(v, " \t");
      out += "\r\n";
    }
  }
  out += "\r\n";
  return mask_credentials(out);
}

std::string_view short_function_name(std::string_view name) noexcept {
  const std::size_t slash = name.rfind('/');
  // Example "a/b/c.d": after the last "/" the name is "c.d", and after the first "." it is "d".
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const std::size_t dot = name.find('.');
  if (dot != std::string_view::npos) name.remove_prefix(dot + 1);
  return name;
}

void append_stack_listing(std::string& out, const std::vector<platform::StackFrame>& frames) {
  for (const platform::StackFrame& f : frames) {
    if (!f.file.empty()) {
      out += f.file;
    } else if (!f.function.empty()) {
      out += f.function;
    } else {
      out += '?';
    }
    out += ':';
    out += std::to_string(f.line);
    out += " (0x";
    platform::append_hex(out, f.address);
    out += ")\n";
    // Frames without a file get no source line, and neither do frames whose file cannot be opened.
    if (f.file.empty()) continue;
    std::ifstream source(f.file);
    if (!source) continue;
    out += '\t';
    out += f.function.empty() ? std::string_view("???") : short_function_name(f.function);
    out += ": ";
    out += source_line(source, f.line);
    out += '\n';
  }
}

std::string failure_text(const std::exception_ptr& failure) {
  try {
    // Rethrowing is how the stored failure's type is examined; anything not derived from
    // std::exception gets the fixed text.
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

bool is_broken_connection(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const NetError& e) {
    std::string text = e.syscall_text();
    // Bytes are lower-cased through unsigned char, so bytes above 0x7F are valid input to
    // std::tolower.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text.find("broken pipe") != std::string::npos ||
           text.find("connection reset by peer") != std::string::npos;
  } catch (...) {
    return false;
  }
}

std::string failure_report(ReportForm form, const platform::LocalTime& now, std::string_view failure,
                           std::string_view dump, std::string_view stack) {
  std::string out;
  out.reserve(report_prefix.size() + 64 + failure.size() + dump.size() + stack.size());
  out += report_prefix;
  // The date and time appear once here and, for the two recovery forms, once more after
  // "[Recovery] ".
  platform::append_date_time(out, now, " ");
  out += ' ';
  if (form == ReportForm::broken_connection) {
    out += failure;
    out += '\n';
    out += dump;
  } else {
    out += "[Recovery] ";
    platform::append_date_time(out, now, " - ");
    out += " panic recovered:\n";
    // Only the debug form shows the request dump; the release form shows only the failure and the
    // stack.
    if (form == ReportForm::debug) {
      out += dump;
      out += '\n';
    }
    out += failure;
    out += '\n';
    out += stack;
  }
  out += reset_colour;
  out += '\n';
  return out;
}

}  // namespace engine::detail
