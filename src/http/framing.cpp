/*
 * Builds the fixed pieces of a reply head. The reason phrase table feeds the status line, and the
 * Date value is computed from seconds since the epoch with integer calendar arithmetic.
 */
#include "http/framing.h"

#include <cstdint>

namespace http {

std::string_view reason_phrase(int status) noexcept {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Content";
    case 426:
      return "Upgrade Required";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return {};
  }
}

void append_status_line(std::string& out, bool http11, int status) {
  out += http11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  const std::string code = std::to_string(status);
  out += code;
  out += ' ';
  const std::string_view phrase = reason_phrase(status);
  if (phrase.empty()) {
    // Unknown codes still get a reason: 299 gives "HTTP/1.1 299 status code 299".
    out += "status code ";
    out += code;
  } else {
    out += phrase;
  }
  out += "\r\n";
}

namespace {

void append2(std::string& out, unsigned v) {
  // Only the last two decimal digits are written, so callers split wider numbers; the year goes
  // out as two pairs.
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

}  // namespace

void append_http_date(std::string& out, std::chrono::system_clock::time_point t) {
  // Indexed by days since 1970-01-01 mod 7, so the table starts on that day's weekday, Thursday.
  static constexpr const char* days[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  // This is floor division, so times before the epoch land on the previous day: secs = -1 gives z
  // = -1 and sod = 86399, which is 23:59:59 on a Wednesday.
  std::int64_t z = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
  const std::int64_t sod = secs - z * 86400;
  const std::int64_t weekday = ((z % 7) + 7) % 7;
  // Days since 1970-01-01 to a civil date (proleptic Gregorian calendar).
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  // mp counts months from March, so mp 10 and 11 are January and February, which belong to the
  // next year; hence the +1 on the year below.
  const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  out += days[weekday];
  out += ", ";
  append2(out, day);
  out += ' ';
  out += months[month - 1];
  out += ' ';
  // Years before zero print as 0000, and years past 9999 keep only their last four digits.
  const unsigned y = static_cast<unsigned>(year < 0 ? 0 : year % 10000);
  append2(out, y / 100);
  append2(out, y % 100);
  out += ' ';
  // sod is in 0..86399 here, so the hour is 0..23.
  append2(out, static_cast<unsigned>(sod / 3600));
  out += ':';
  append2(out, static_cast<unsigned>(sod / 60 % 60));
  out += ':';
  append2(out, static_cast<unsigned>(sod % 60));
  out += " GMT";
}

}  // namespace http
