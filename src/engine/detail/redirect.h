#pragma once
// The trailing-slash redirect's texts, built from the request alone.

#include <string>

#include "http/request.h"

namespace engine::detail {

struct Redirect {
  std::string path;      // the new path
  std::string target;    // path, query and, for absolute-form requests, scheme and host
  std::string location;  // the Location value, bytes >= 0x80 percent-encoded
  std::string body;      // the HTML link, HTML-escaped
};

// For a request whose path ends in the one "/" too many. The
// X-Forwarded-Prefix header, cleaned and filtered, goes in front.
Redirect trailing_slash_redirect(const http::Request& request);

}  // namespace engine::detail
