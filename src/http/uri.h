#pragma once
// The request target as a request URI (RFC 3986): origin form, absolute form,
// "*", and the authority of CONNECT.

#include <string>
#include <string_view>

namespace http {

struct RequestUri {
  std::string scheme;     // lower case; absolute form only
  std::string host;       // the authority's host[:port], percent-decoded
  std::string path;       // percent-decoded; "*" for the asterisk form
  std::string raw_query;  // as sent, without the "?"
  bool has_query = false;
};

// Parses a request target. `authority_only` reads it as the authority of a
// CONNECT. False when it is not a valid request URI: control characters, a
// broken percent-escape, a relative path, an unusable authority.
bool parse_request_uri(std::string_view target, bool authority_only, RequestUri& out);

// Percent-decodes a path; false on a broken escape.
bool unescape_path(std::string_view in, std::string& out);

}  // namespace http
