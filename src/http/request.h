#pragma once
// A parsed request as the server hands it to its handler.

#include <cstdint>
#include <string>
#include <vector>

#include "http/fields.h"

namespace http {

struct Request {
  std::string method;      // as sent
  std::string target;      // the request target as sent
  std::string path;        // percent-decoded path
  std::string raw_query;   // as sent, without the "?"
  bool has_query = false;  // the target held a "?"
  std::string scheme;      // absolute-form targets only
  std::string proto;       // "HTTP/1.1"
  int major = 1;
  int minor = 1;
  Fields headers;                   // without Host
  std::string host;                 // the target's authority, else the Host field
  std::int64_t content_length = 0;  // -1 for a chunked body
  std::vector<std::string> transfer_encoding;
  std::string remote_addr;  // "a.b.c.d:port"

  bool at_least_11() const noexcept { return major > 1 || (major == 1 && minor >= 1); }
};

}  // namespace http
