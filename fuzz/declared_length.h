#pragma once
// The fuzzers' check of the length that the head reader declares for a
// request's body against the bytes of its Content-Length field.

#include <string>
#include <string_view>

#include "http/request.h"

namespace fuzz {

// The declared length equals the field's decimal value, read without any
// bound: a length that wrapped, lost its sign or was cut to fewer bits
// shows as a difference. Only heads that the reader accepted come here.
inline bool declared_length_matches(const http::Request& r) {
  const std::string* field = r.headers.get("Content-Length");
  if (r.content_length == -1) return field == nullptr && !r.transfer_encoding.empty();
  if (field == nullptr) return r.content_length == 0;
  std::string_view digits = *field;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return digits == std::to_string(r.content_length);
}

}  // namespace fuzz
