#pragma once
// Reading and checking a request head, and the server's own replies to the
// heads it refuses.

#include <string_view>

#include "http/reader.h"
#include "http/request.h"

namespace http {

// How reading a head ended. Every outcome but `ok` ends the connection.
enum class HeadOutcome {
  ok,
  no_reply,               // the stream ended before the request began, or failed
  too_large,              // 431: a flaw once the read budget was spent
  unsupported_encoding,   // 501: Transfer-Encoding other than one "chunked"
  bad_request,            // 400: any other flaw of the head
  version_not_supported,  // 505
  missing_host,           // 400 "missing required Host header"
  malformed_host,         // 400 "malformed Host header"
  invalid_header_name,    // 400 "invalid header name"
};

// Reads one request head through the reader and checks it. The caller sets
// the read budget first. On ok, `request` holds the parsed request (Host
// moved out of the headers, Transfer-Encoding and the Content-Length of a
// chunked body dropped). Blocks for the reads.
HeadOutcome read_request_head(Reader& reader, Request& request);

// The exact bytes of the server's reply to a refused head; empty for
// no_reply and ok.
std::string_view own_reply(HeadOutcome outcome) noexcept;

// After a POST, carriage returns and line feeds among the next four bytes are
// dropped. Blocks until four bytes are there or the stream ends.
void skip_blank_lines_after_post(Reader& reader);

}  // namespace http
