/*
 * Builds the compact JSON answer. json_object sorts the members by key and keeps the last entry of
 * each duplicate key. It writes each key and value with append_json_string, which escapes ASCII
 * bytes itself and decodes all other bytes as UTF-8.
 */
#include "engine/detail/json.h"

#include <algorithm>
#include <vector>

#include "engine/detail/utf8.h"
#include "platform/hex.h"

namespace engine::detail {

void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (b < 0x20 || b == '<' || b == '>' || b == '&') {
            out += "\\u00";
            platform::append_hex_fixed(out, b, 2);
          } else {
            out += static_cast<char>(b);
          }
      }
      ++i;
      continue;
    }
    const Utf8Char c = decode_utf8(s, i);
    if (!c.ok) {
      out += "\\ufffd";
      ++i;
    } else if (c.value == 0x2028 || c.value == 0x2029) {
      out += "\\u";
      platform::append_hex_fixed(out, c.value, 4);
      i += c.width;
    } else {
      out.append(s.substr(i, c.width));
      i += c.width;
    }
  }
  out += '"';
}

std::string json_object(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  std::vector<std::pair<std::string_view, std::string_view>> sorted(members);
  // Later duplicates replace earlier ones, as in a map.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  // Six bytes per member cover the four quotes, the colon and the comma; escapes can still grow
  // the string beyond this.
  out.reserve(2 + [&] {
    std::size_t n = 0;
    for (const auto& m : sorted) n += m.first.size() + m.second.size() + 6;
    return n;
  }());
  out += '{';
  for (std::size_t k = 0; k < sorted.size(); ++k) {
    // Equal keys sit together in input order, so only the last of each run is written:
    // ("b","1"),("a","2"),("b","3") gives {"a":"2","b":"3"}.
    if (k + 1 < sorted.size() && sorted[k + 1].first == sorted[k].first) continue;
    if (out.size() > 1) out += ',';
    append_json_string(out, sorted[k].first);
    out += ':';
    append_json_string(out, sorted[k].second);
  }
  out += '}';
  return out;
}

}  // namespace engine::detail
