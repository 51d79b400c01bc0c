/*
 * Builds the texts of the trailing-slash redirect from the request alone. trailing_slash_redirect
 * toggles the final "/" of the path, with a filtered X-Forwarded-Prefix in front. It adds scheme
 * and host for absolute-form requests, and the raw query for all. From that one target it makes
 * both the Location value and the HTML body.
 */
#include "engine/detail/redirect.h"

#include "engine/detail/clean_path.h"
#include "platform/hex.h"

namespace engine::detail {

namespace {

bool prefix_char(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-';
}

// Only letters, digits, "/" and "-" stay, and runs of "/" become one.
std::string filter_prefix(std::string_view p) {
  std::string out;
  for (char c : p) {
    if (!prefix_char(c)) continue;
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  return out;
}

// The Location for a target without scheme and host: made absolute against
// the new path's directory, cleaned, a trailing "/" and the query kept.
std::string relative_location(std::string target, const std::string& new_path) {
  // A relative target is joined to the directory of new_path: new_path "a/b" with target "c" gives
  // "a/c".
  if (target.empty() || target[0] != '/') {
    const std::string& old = new_path.empty() ? std::string("/") : new_path;
    target = old.substr(0, old.rfind('/') + 1) + target;
  }
  std::string query;
  if (const std::size_t q = target.find('?'); q != std::string::npos) {
    query = target.substr(q);
    target.resize(q);
  }
  const bool trailing = !target.empty() && target.back() == '/';
  std::string out = clean_path(target);
  // clean_path drops a trailing "/", so it is put back; "/" cleans to itself and is not doubled.
  if (trailing && out.back() != '/') out += '/';
  return out + query;
}

std::string percent_encode_high(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
      continue;
    }
    out += '%';
    out += platform::hex_digit(b >> 4);
    out += platform::hex_digit(b);
  }
  return out;
}

void append_html_escaped(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
}

}  // namespace

Redirect trailing_slash_redirect(const http::Request& request) {
  std::string p = request.path;
  const std::string* forwarded = request.headers.get("X-Forwarded-Prefix");
  // A missing or empty header cleans to ".", which means no prefix is added.
  if (const std::string prefix = clean_path(forwarded ? *forwarded : std::string()); prefix != ".") {
    p = filter_prefix(prefix) + "/" + request.path;
  }
  Redirect r;
  // A path longer than one character that ends in "/" loses that slash; in every other case a "/"
  // is appended.
  if (p.size() > 1 && p.back() == '/') {
    r.path = p.substr(0, p.size() - 1);
  } else {
    r.path = p + "/";
  }
  const bool absolute = !request.scheme.empty();
  if (absolute) {
    r.target = request.scheme + "://" + request.host;
  }
  r.target += r.path;
  if (request.has_query) {
    r.target += '?';
    r.target += request.raw_query;
  }
  // Absolute-form targets go out as built; all others are resolved and cleaned against the new
  // path.
  const std::string location = absolute ? r.target : relative_location(r.target, r.path);
  r.location = percent_encode_high(location);
  r.body = "<a href=\"";
  // The body uses the location before percent-encoding and HTML-escapes it instead.
  append_html_escaped(r.body, location);
  r.body += "\">Moved Permanently</a>.\n\n";
  return r;
}

}  // namespace engine::detail
