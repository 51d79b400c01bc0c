#include "http/uri.h"

namespace http {

namespace {

bool is_hex(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Assumes is_hex has already accepted c; any other byte would fall to the upper-case branch.
int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool is_alnum(unsigned char c) noexcept {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

// Bytes a host may carry as they are (reg-name, IP literal and port).
// Not head.cpp's Host field check: in a target % begins an escape, and non-ASCII and < > " pass.
bool host_byte_ok(unsigned char c) noexcept {
  if (c >= 0x80 || is_alnum(c)) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '[':
    case ']':
    case '<':
    case '>':
    case '"':
      return true;
    default:
      return false;
  }
}

// Path and userinfo decode every escape and pass every plain byte; host and zone restrict both.
enum class Mode { path, host, zone, userinfo };

// Percent-decodes `in`; in a host only non-ASCII bytes (and %25) may be
// escaped, and only the bytes a host allows may stand as they are.
bool unescape(std::string_view in, Mode mode, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    const char c = in[i];
    if (c == '%') {
      // An escape needs two more bytes: "%4" at the end of the input fails, while "%41" as the
      // last three bytes passes.
      if (i + 2 >= in.size()) return false;
      if (!is_hex(in[i + 1]) || !is_hex(in[i + 2])) return false;
      const int v = hex_value(in[i + 1]) << 4 | hex_value(in[i + 2]);
      const bool pct25 = in.substr(i, 3) == "%25";
      // In a host, "%41" is refused because 'A' could have been sent plain, whereas "%C3" and
      // "%25" decode.
      if (mode == Mode::host && v < 0x80 && !pct25) return false;
      if (mode == Mode::zone && !pct25 && v != ' ' && !host_byte_ok(static_cast<unsigned char>(v)))
        return false;
      out.push_back(static_cast<char>(v));
      i += 3;
      continue;
    }
    if ((mode == Mode::host || mode == Mode::zone) && !host_byte_ok(static_cast<unsigned char>(c)))
      return false;
    out.push_back(c);
    ++i;
  }
  return true;
}

bool valid_optional_port(std::string_view port) noexcept {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

bool parse_host(std::string_view host, std::string& out) {
  if (!host.empty() && host[0] == '[') {
    // The last ']' closes the literal, and whatever follows it may only be an optional ":digits"
    // port.
    const std::size_t close = host.rfind(']');
    if (close == std::string_view::npos) return false;
    if (!valid_optional_port(host.substr(close + 1))) return false;
    // For "[fe80::1%25en0]:80" the pieces are "[fe80::1", "%25en0" and "]:80", which decode to
    // "[fe80::1%en0]:80"; only the middle piece uses the zone rules.
    const std::size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      std::string a, b, c;
      if (!unescape(host.substr(0, zone), Mode::host, a)) return false;
      if (!unescape(host.substr(zone, close - zone), Mode::zone, b)) return false;
      if (!unescape(host.substr(close), Mode::host, c)) return false;
      out = a + b + c;
      return true;
    }
  } else {
    // Without brackets, the last ':' starts the port, so "example.com:8080" and "example.com:"
    // pass but "a:b" fails.
    const std::size_t colon = host.rfind(':');
    if (colon != std::string_view::npos && !valid_optional_port(host.substr(colon))) return false;
  }
  return unescape(host, Mode::host, out);
}

bool userinfo_ok(std::string_view s) noexcept {
  for (unsigned char c : s) {
    if (is_alnum(c)) continue;
    switch (c) {
      case '-':
      case '.':
      case '_':
      case ':':
      case '~':
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case '%':
      case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

bool parse_authority(std::string_view authority, std::string& host) {
  // The last '@' separates userinfo from host, so an '@' inside the userinfo stays part of it.
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return parse_host(authority, host);
  if (!parse_host(authority.substr(at + 1), host)) return false;
  const std::string_view userinfo = authority.substr(0, at);
  if (!userinfo_ok(userinfo)) return false;
  // The user and password are not kept, but their escapes must be sound.
  std::string scratch;
  // User and password are decoded separately, split at the first ':'; with no ':' the whole
  // userinfo is the user.
  const std::size_t colon = userinfo.find(':');
  if (!unescape(userinfo.substr(0, colon), Mode::userinfo, scratch)) return false;
  if (colon != std::string_view::npos && !unescape(userinfo.substr(colon + 1), Mode::userinfo, scratch))
    return false;
  return true;
}

// Splits off a leading "scheme:"; false for a ":" with no scheme before it.
bool split_scheme(std::string_view raw, std::string_view& scheme, std::string_view& rest) {
  scheme = {};
  rest = raw;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return true;
      continue;
    }
    if (c == ':') {
      if (i == 0) return false;
      scheme = raw.substr(0, i);
      rest = raw.substr(i + 1);
    }
    return true;
  }
  return true;
}

}  // namespace

bool unescape_path(std::string_view in, std::string& out) { return unescape(in, Mode::path, out); }

bool parse_request_uri(std::string_view target, bool authority_only, RequestUri& out) {
  out = RequestUri{};
  // Control bytes are checked over the raw target, before the CONNECT prefix is added.
  for (unsigned char c : target)
    if (c < 0x20 || c == 0x7f) return false;
  if (target.empty()) return false;
  if (target == "*" && !authority_only) {
    out.path = "*";
    return true;
  }
  std::string prefixed;
  if (authority_only) {
    // An authority reads as the authority of an absolute URI without a scheme.
    prefixed = "http://";
    prefixed += target;
    target = prefixed;
  }
  std::string_view scheme, rest;
  if (!split_scheme(target, scheme, rest)) return false;
  out.scheme.assign(scheme);
  for (char& c : out.scheme)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);

  // The query is cut off before the path is inspected, so a "?" never counts as part of the path,
  // and raw_query keeps its escapes.
  const std::size_t q = rest.find('?');
  if (q != std::string_view::npos) {
    out.has_query = true;
    out.raw_query.assign(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  // So "mailto:x" succeeds with an empty path, while "x/y" with no scheme fails.
  if (rest.empty() || rest[0] != '/') {
    // A rootless path after a scheme is opaque: it has no path to route.
    if (!out.scheme.empty()) {
      if (authority_only) out.scheme.clear();
      return true;
    }
    return false;
  }
  // Only an absolute URI carries an authority; a bare "//a/b" in origin form is decoded as a path.
  if (!out.scheme.empty() && rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    rest = {};
    const std::size_t slash = authority.find('/');
    if (slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (!parse_authority(authority, out.host)) return false;
  }
  if (!unescape(rest, Mode::path, out.path)) return false;
  // A CONNECT result keeps only host and path, since the "http" scheme came from the prefix and
  // not from the client.
  if (authority_only) out.scheme.clear();
  return true;
}

}  // namespace http
