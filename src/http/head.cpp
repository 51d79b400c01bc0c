/*
 * Reads and checks one request head from the Reader into a Request. HeadReader::run goes in a
 * fixed order: the request line, then field lines with obsolete folding joined, then the framing
 * fields (Host, Transfer-Encoding, Content-Length, Trailer), then the version and Host checks.
 * Each failure maps to a HeadOutcome, which own_reply turns into a canned reply for the connection
 * to write. A spent read budget turns any failure into too_large.
 */
#include "http/head.h"

#include <cstdint>
#include <string>

#include "http/tokens.h"
#include "http/uri.h"

namespace http {

namespace {

// Every reply of the server's own: the status line, these two fields, an
// empty line and the body, in one write, no Date and no Content-Length.
#define OWN_REPLY_FIELDS "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
// The code and text appear twice, once as the status line and again as the body: OWN_REPLY("400
// Bad Request") ends in a blank line followed by "400 Bad Request".
#define OWN_REPLY(code_and_text) "HTTP/1.1 " code_and_text OWN_REPLY_FIELDS code_and_text

constexpr std::string_view reply_too_large = OWN_REPLY("431 Request Header Fields Too Large");
// Spelled out in full because its body text differs from its status text.
constexpr std::string_view reply_unsupported_encoding =
    "HTTP/1.1 501 Not Implemented" OWN_REPLY_FIELDS "Unsupported transfer encoding";
constexpr std::string_view reply_bad_request = OWN_REPLY("400 Bad Request");
constexpr std::string_view reply_version =
    OWN_REPLY("505 HTTP Version Not Supported: unsupported protocol version");
constexpr std::string_view reply_missing_host = OWN_REPLY("400 Bad Request: missing required Host header");
constexpr std::string_view reply_malformed_host = OWN_REPLY("400 Bad Request: malformed Host header");
constexpr std::string_view reply_invalid_name = OWN_REPLY("400 Bad Request: invalid header name");

#undef OWN_REPLY
#undef OWN_REPLY_FIELDS

bool is_blank(char c) noexcept { return c == ' ' || c == '\t'; }

// Tab, space, visible bytes and bytes from 0x80 up are allowed in values; other control bytes and
// DEL are not.
bool valid_value_byte(unsigned char c) noexcept { return c == '\t' || (c >= 0x20 && c != 0x7f); }

// Not uri.cpp's host check: a field has no escapes, so % is itself, and < > " and non-ASCII are refused.
bool valid_host_byte(unsigned char c) noexcept {
  // OR-ing 0x20 folds upper-case ASCII letters into lower case, so one range test covers both.
  if ((c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) return true;
  switch (c) {
    case '!':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case '-':
    case '.':
    case ':':
    case ';':
    case '=':
    case '[':
    case ']':
    case '_':
    case '~':
      return true;
    default:
      return false;
  }
}

// "HTTP/1.0", "HTTP/1.1" or "HTTP/" digit "." digit.
bool parse_version(std::string_view v, int& major, int& minor) noexcept {
  // Exactly eight bytes are required, so "HTTP/10.0" and "HTTP/1" fail. "HTTP/2.0" parses, and
  // check() decides what to do with it.
  if (v.size() != 8 || v.substr(0, 5) != "HTTP/" || v[6] != '.') return false;
  if (v[5] < '0' || v[5] > '9' || v[7] < '0' || v[7] > '9') return false;
  major = v[5] - '0';
  minor = v[7] - '0';
  return true;
}

class HeadReader {
 public:
  HeadReader(Reader& in, Request& req) : in_(in), req_(req) {}

  HeadOutcome run() {
    std::string line;
    ReadStatus s = in_.read_line(line);
    // An unreadable first line gets no reply at all, unless the budget is spent.
    if (s != ReadStatus::ok) return flaw(HeadOutcome::no_reply);
    if (!parse_request_line(line)) return flaw(HeadOutcome::bad_request);
    if (const HeadOutcome h = read_fields(); h != HeadOutcome::ok) return h;
    if (const HeadOutcome t = read_transfer(); t != HeadOutcome::ok) return t;
    return check();
  }

 private:
  // Once the budget is spent, every flaw is the head being too large.
  HeadOutcome flaw(HeadOutcome o) const noexcept { return in_.budget_spent() ? HeadOutcome::too_large : o; }
  HeadOutcome read_failed(ReadStatus s) const noexcept {
    return flaw(s == ReadStatus::error ? HeadOutcome::no_reply : HeadOutcome::bad_request);
  }

  bool parse_request_line(std::string_view line) {
    const std::size_t sp1 = line.find(' ');
    if (sp1 == std::string_view::npos) return false;
    const std::size_t sp2 = line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos) return false;
    const std::string_view method = line.substr(0, sp1);
    const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view proto = line.substr(sp2 + 1);
    if (!is_token(method)) return false;
    if (!parse_version(proto, req_.major, req_.minor)) return false;
    // CONNECT with a target that does not start with "/" is parsed with authority_only set; any
    // other target is parsed normally.
    const bool authority_only = method == "CONNECT" && (target.empty() || target[0] != '/');
    RequestUri uri;
    if (!parse_request_uri(target, authority_only, uri)) return false;
    req_.method.assign(method);
    req_.target.assign(target);
    req_.proto.assign(proto);
    req_.path = std::move(uri.path);
    req_.raw_query = std::move(uri.raw_query);
    req_.has_query = uri.has_query;
    req_.scheme = std::move(uri.scheme);
    req_.host = std::move(uri.host);
    return true;
  }

  // True when the next byte, waited for, is a blank or a tab.
  bool next_is_blank() { return in_.fill_to(1) == ReadStatus::ok && is_blank(in_.data()[0]); }

  HeadOutcome read_fields() {
    // The first field line may not be a continuation.
    if (next_is_blank()) return flaw(HeadOutcome::bad_request);
    std::string line, more;
    for (;;) {
      line.clear();
      const ReadStatus s = in_.read_line(line);
      if (s != ReadStatus::ok) return read_failed(s);
      if (line.empty()) return HeadOutcome::ok;
      if (line.find(':') == std::string::npos) return flaw(HeadOutcome::bad_request);
      // Blanks at both ends of the whole line are trimmed here; blanks right after the colon are
      // removed in add_field.
      std::string_view joined = trim_blanks(line);
      // Obsolete folding: each following line that starts with a blank is appended after one
      // space, so "X-A: a" then "  b" becomes "X-A: a b".
      if (next_is_blank()) {
        std::string folded(joined);
        while (next_is_blank()) {
          while (in_.fill_to(1) == ReadStatus::ok && is_blank(in_.data()[0])) in_.consume(1);
          folded += ' ';
          more.clear();
          if (in_.read_line(more) != ReadStatus::ok) break;
          folded += trim_blanks(more);
        }
        line = std::move(folded);
        joined = line;
      }
      if (const HeadOutcome f = add_field(joined); f != HeadOutcome::ok) return f;
    }
  }

  HeadOutcome add_field(std::string_view kv) {
    const std::size_t colon = kv.find(':');
    const std::string_view name = kv.substr(0, colon);
    std::string_view value = kv.substr(colon + 1);
    // A line that starts with a colon has an empty name and is refused.
    if (name.empty()) return flaw(HeadOutcome::bad_request);
    for (unsigned char c : name) {
      if (is_token_char(c)) continue;
      // A blank is let through here and refused once the head is read.
      if (c == ' ') {
        // Recorded rather than refused at once, so that Host problems, which check() tests first,
        // take precedence in the reply.
        name_with_blank_ = true;
        continue;
      }
      return flaw(HeadOutcome::bad_request);
    }
    for (unsigned char c : value)
      if (!valid_value_byte(c)) return flaw(HeadOutcome::bad_request);
    while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
    req_.headers.add(name, std::string(value));
    return HeadOutcome::ok;
  }

  HeadOutcome read_transfer() {
    Fields& h = req_.headers;
    // Two Host fields are refused outright. A host taken from the request target is kept over the
    // field's value.
    if (h.values("Host").size() > 1) return flaw(HeadOutcome::bad_request);
    if (req_.host.empty()) {
      if (const std::string* host = h.get("Host")) req_.host = *host;
    }
    bool chunked = false;
    if (h.has("Transfer-Encoding")) {
      // Copied, not referenced: values() returns a reference into the map, which the erase below
      // would leave dangling.
      const std::vector<std::string> te = h.values("Transfer-Encoding");
      h.erase("Transfer-Encoding");
      // HTTP/1.0 knows no transfer codings: the field does nothing there.
      if (req_.at_least_11()) {
        // Only a single field whose whole value is "chunked", in any letter case, is accepted;
        // "gzip, chunked" or two fields give 501.
        if (te.size() != 1 || !equal_fold(te[0], "chunked")) return flaw(HeadOutcome::unsupported_encoding);
        chunked = true;
        // With chunked coding any Content-Length is dropped, so it cannot contradict the framing.
        h.erase("Content-Length");
      }
    }
    const std::vector<std::string>& lengths = h.values("Content-Length");
    if (lengths.size() > 1) {
      const std::string first(trim_blanks(lengths[0]));
      for (std::size_t i = 1; i < lengths.size(); ++i)
        if (trim_blanks(lengths[i]) != first) return flaw(HeadOutcome::bad_request);
      // Repeated lengths must agree after trimming and then collapse to one: "5" and " 5" become
      // "5", while "5" and "6" are a bad request.
      h.set("Content-Length", first);
    }
    if (chunked) {
      // -1 tells Body that the body is chunked.
      req_.content_length = -1;
      req_.transfer_encoding = {"chunked"};
      return check_trailer();
    }
    req_.content_length = 0;
    if (const std::string* cl = h.get("Content-Length")) {
      // A length that parse_decimal_length refuses is a bad request; with no field the length
      // stays 0.
      if (!parse_decimal_length(trim_blanks(*cl), req_.content_length)) return flaw(HeadOutcome::bad_request);
    }
    return HeadOutcome::ok;
  }

  // A chunked body's Trailer may not announce the fields that frame it.
  HeadOutcome check_trailer() {
    Fields& h = req_.headers;
    if (!h.has("Trailer")) return HeadOutcome::ok;
    const std::vector<std::string> names = h.values("Trailer");
    h.erase("Trailer");
    for (const std::string& v : names) {
      std::string_view rest = v;
      while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        item = trim_blanks(item);
        if (item.empty()) continue;
        const std::string key = canonical_header_key(item);
        if (key == "Transfer-Encoding" || key == "Trailer" || key == "Content-Length")
          return flaw(HeadOutcome::bad_request);
      }
    }
    return HeadOutcome::ok;
  }

  HeadOutcome check() {
    Fields& h = req_.headers;
    const bool h2_preface_line =
        req_.method == "PRI" && req_.target == "*" && req_.major == 2 && req_.minor == 0;
    if (req_.major != 1 && !h2_preface_line) return HeadOutcome::version_not_supported;
    const std::vector<std::string>& hosts = h.values("Host");
    // The HTTP/2 connection preface gets through only as "PRI * HTTP/2.0" with no fields at all;
    // other major versions get 505.
    const bool h2_preface = h2_preface_line && h.empty() && req_.proto == "HTTP/2.0";
    // HTTP/1.1 and later need Host, except for the preface and CONNECT; HTTP/1.0 may omit it.
    if (req_.at_least_11() && hosts.empty() && !h2_preface && req_.method != "CONNECT")
      return HeadOutcome::missing_host;
    if (hosts.size() == 1) {
      for (unsigned char c : hosts[0])
        if (!valid_host_byte(c)) return HeadOutcome::malformed_host;
    }
    if (name_with_blank_) return HeadOutcome::invalid_header_name;
    // Host is removed from the fields; the host passed on is req_.host.
    h.erase("Host");
    return HeadOutcome::ok;
  }

  Reader& in_;
  Request& req_;
  bool name_with_blank_ = false;
};

}  // namespace

HeadOutcome read_request_head(Reader& reader, Request& request) { return HeadReader(reader, request).run(); }

std::string_view own_reply(HeadOutcome outcome) noexcept {
  switch (outcome) {
    case HeadOutcome::too_large:
      return reply_too_large;
    case HeadOutcome::unsupported_encoding:
      return reply_unsupported_encoding;
    case HeadOutcome::bad_request:
      return reply_bad_request;
    case HeadOutcome::version_not_supported:
      return reply_version;
    case HeadOutcome::missing_host:
      return reply_missing_host;
    case HeadOutcome::malformed_host:
      return reply_malformed_host;
    case HeadOutcome::invalid_header_name:
      return reply_invalid_name;
    // ok and no_reply map to an empty reply, which the connection does not write.
    case HeadOutcome::ok:
    case HeadOutcome::no_reply:
      break;
  }
  return {};
}

void skip_blank_lines_after_post(Reader& reader) {
  // Up to four CR or LF bytes left after a POST body are dropped. The fill result is ignored, so
  // only what is already buffered is looked at.
  reader.fill_to(4);
  std::size_t n = 0;
  while (n < reader.buffered() && n < 4 && (reader.data()[n] == '\r' || reader.data()[n] == '\n')) ++n;
  reader.consume(n);
}

}  // namespace http
