/*
 * UTF-8 and UTF-16 conversion that replaces malformed input with U+FFFD instead of failing, plus
 * helpers for console output and pipe-name checks. utf8_to_utf16 decodes by hand, checking each
 * multi-byte sequence before assembling it; utf16_to_utf8 joins surrogate pairs and encodes
 * through append_utf8. console_piece, trim_line_breaks and is_msys_pty_name work on UTF-16 views
 * and keep no state.
 */
#include "platform/text.h"

namespace platform::detail {
namespace {

constexpr char16_t replacement = 0xFFFD;

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Encodes one code point in 1 to 4 bytes by its range; utf16_to_utf8 passes at most U+10FFFF and
// never a lone surrogate, so the four-byte lead stays at or below 0xF4.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  // Each input byte yields at most one UTF-16 unit, so this reserve is never too small.
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      out += static_cast<char16_t>(c);
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte, which rules out
    // overlong forms, surrogates and code points beyond U+10FFFF.
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    // The length check comes first so p[i + 1] is never read past the end; 0xE0 followed by 0x80
    // fails here as an overlong form.
    bool valid = len != 0 && i + len <= n && p[i + 1] >= lo && p[i + 1] <= hi;
    for (std::size_t k = 2; valid && k < len; ++k) valid = is_continuation(p[i + k]);
    if (!valid) {
      out += replacement;  // this byte alone; the next ones are looked at afresh
      ++i;
      continue;
    }
    // Keeps the lead's payload bits, then shifts in six bits per continuation byte: E2 82 AC gives
    // 0x02, then 0x82, then 0x20AC.
    char32_t cp = c & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
    // Above U+FFFF the code point becomes a pair: U+1F600 less 0x10000 is 0xF600, giving 0xD83D
    // and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += len;
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    // A high surrogate counts as a pair only when a low one follows; 0xD83D 0xDE00 rebuilds
    // 0x10000 + 0xF400 + 0x200 = U+1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(out, replacement);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::size_t console_piece(std::u16string_view text, std::size_t max_units) {
  if (text.size() <= max_units) return text.size();
  if (max_units == 0) return 0;
  const char16_t last = text[max_units - 1];
  const bool splits_pair =
      last >= 0xD800 && last <= 0xDBFF && text[max_units] >= 0xDC00 && text[max_units] <= 0xDFFF;
  // Backing off by one keeps the pair whole for the next piece; with max_units of 1 the result
  // stays 1, so it reaches 0 only for empty text and the caller's loop keeps moving.
  return splits_pair && max_units > 1 ? max_units - 1 : max_units;
}

std::u16string_view trim_line_breaks(std::u16string_view text) {
  while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r')) text.remove_suffix(1);
  return text;
}

bool is_msys_pty_name(std::u16string_view name) {
  std::u16string_view parts[5];
  std::size_t count = 0;
  // Splits on dashes into at most five parts: \cygwin-abc-pty1-from-master gives \cygwin, abc,
  // pty1, from and master.
  for (std::size_t start = 0; count < 5;) {
    const std::size_t dash = name.find(u'-', start);
    parts[count++] =
        name.substr(start, dash == std::u16string_view::npos ? std::u16string_view::npos : dash - start);
    if (dash == std::u16string_view::npos) break;
    start = dash + 1;
  }
  if (count < 5) return false;
  const auto& first = parts[0];
  if (first != u"\\msys" && first != u"\\cygwin" && first != u"\\Device\\NamedPipe\\msys" &&
      first != u"\\Device\\NamedPipe\\cygwin") {
    return false;
  }
  return !parts[1].empty() && parts[2].starts_with(u"pty") && (parts[3] == u"from" || parts[3] == u"to") &&
         parts[4] == u"master";
}

}  // namespace platform::detail
