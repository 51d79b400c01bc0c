/*
 * Checks the helpers under websocket::detail with tables. It covers the faults found in a frame's
 * first two bytes and the close payload built from them, the accepted close codes, parsing of
 * close payloads, strict UTF-8, unmasking split across calls, and frame header encoding. Each row
 * gives an input and the exact expected result, so any change in the wording or order of fault
 * texts shows up here.
 */
#include "websocket/detail/frame.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace d = websocket::detail;

// open means a message is in progress, so a continuation is expected there and a new text or
// binary frame is a fault. Faults are joined with ", " in the order the rows show, with the
// reserved bits first and the mask last.
TEST(FrameStart, ReasonsInOrder) {
  struct Case {
    std::uint8_t b0, b1;
    bool open;
    std::string_view want;
  };
  const Case cases[] = {
      {0x81, 0x85, false, ""},  // masked text with FIN
      {0x01, 0x85, false, ""},  // first fragment
      {0x80, 0x80, true, ""},   // last fragment
      {0x89, 0xFD, true, ""},   // ping of 125 inside a message
      {0x8A, 0x80, false, ""},  // pong
      {0x88, 0x80, false, ""},  // close
      {0xC1, 0x85, false, "RSV1 set"},
      {0xF1, 0x85, false, "RSV1 set, RSV2 set, RSV3 set"},
      {0x81, 0x05, false, "bad MASK"},
      {0xA3, 0x85, false, "RSV2 set, bad opcode 3"},
      {0xA3, 0x05, false, "RSV2 set, bad opcode 3, bad MASK"},
      {0x8B, 0x80, false, "bad opcode 11"},
      {0x8F, 0x80, false, "bad opcode 15"},
      {0x09, 0xFE, false, "len > 125 for control, FIN not set on control"},
      {0x88, 0xFF, false, "len > 125 for control"},
      {0x0A, 0x80, false, "FIN not set on control"},
      {0x80, 0x85, false, "continuation after FIN"},
      {0x81, 0x85, true, "data before FIN"},
      {0x02, 0x85, true, "data before FIN"},
      {0xF0, 0x7F, false, "RSV1 set, RSV2 set, RSV3 set, continuation after FIN, bad MASK"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(d::frame_start_faults(c.b0, c.b1, c.open), c.want)
        << std::hex << int{c.b0} << " " << int{c.b1} << " open=" << c.open;
  // The longest protocol-error close the rules can produce still fits.
  EXPECT_LE(d::protocol_close_payload(d::frame_start_faults(0x74, 0x7F, false)).size(), 125u);
  // Longer text is cut, so the whole payload of two code bytes plus reason stays at 125 bytes, the
  // control-frame limit.
  EXPECT_EQ(d::protocol_close_payload(std::string(200, 'x')).size(), 125u);
  EXPECT_EQ(d::protocol_close_payload("bad MASK"),
            "\x03\xEA"
            "bad MASK");
}

// Values on both sides of each edge of the accepted ranges are tried: 999 and 1000, 1013 and 1014,
// 2999 and 3000, and 4999 and 5000.
TEST(CloseCode, AcceptedSet) {
  for (unsigned c :
       {1000u, 1001u, 1002u, 1003u, 1007u, 1008u, 1009u, 1010u, 1011u, 1012u, 1013u, 3000u, 4000u, 4999u})
    EXPECT_TRUE(d::close_code_accepted(c)) << c;
  for (unsigned c : {0u, 999u, 1004u, 1005u, 1006u, 1014u, 1015u, 1016u, 2999u, 5000u, 65535u})
    EXPECT_FALSE(d::close_code_accepted(c)) << c;
}

// A payload shorter than two bytes gives code 1005 with no fault. Otherwise the code is read
// big-endian from the first two bytes, and the rest is the reason. The reason is compared only for
// rows without a fault.
TEST(ClosePayload, Table) {
  struct Case {
    std::string payload;
    std::string_view fault;
    std::uint16_t code;
    std::string_view reason;
  };
  const Case cases[] = {
      {"", "", 1005, ""},
      {"\x03", "", 1005, ""},
      {"\x03\xE8", "", 1000, ""},
      {"\x03\xE8"
       "bye",
       "", 1000, "bye"},
      {"\x0B\xB8", "", 3000, ""},
      {"\x13\x87", "", 4999, ""},
      {"\x03\xEC", "bad close code 1004", 1004, ""},
      {"\x03\xED", "bad close code 1005", 1005, ""},
      {"\x03\xEE", "bad close code 1006", 1006, ""},
      {"\x03\xF7", "bad close code 1015", 1015, ""},
      {"\x0B\xB7", "bad close code 2999", 2999, ""},
      {"\x13\x88", "bad close code 5000", 5000, ""},
      {std::string("\x00\x00", 2), "bad close code 0", 0, ""},
      {"\x03\xE8\xC3\xA9t\xC3\xA9", "", 1000, "\xC3\xA9t\xC3\xA9"},
      {"\x03\xE8\xFF", "invalid utf8 payload in close frame", 1000, "\xFF"},
      {"\x03\xEC\xFF", "bad close code 1004", 1004, "\xFF"},  // the code is judged first
  };
  for (const auto& c : cases) {
    const auto check = d::check_close_payload(c.payload);
    EXPECT_EQ(check.fault, c.fault) << c.payload.size();
    EXPECT_EQ(check.code, c.code);
    if (c.fault.empty()) {
      EXPECT_EQ(check.reason, c.reason);
    }
  }
}

// Overlong forms, surrogates, values past U+10FFFF, cut-short sequences and bad continuation bytes
// are rejected; the empty string is valid.
TEST(Utf8, StrictForms) {
  const std::pair<std::string_view, bool> cases[] = {
      {"", true},
      {"plain", true},
      {"\xE4\xBB\x93\xE5\x82\xA8", true},  // 仓储
      {"\xF0\x9F\x98\x80", true},          // U+1F600
      {"\xF4\x8F\xBF\xBF", true},          // U+10FFFF
      {"\xEF\xBF\xBF", true},              // U+FFFF
      {"\x80", false},                     // lone continuation
      {"\xC0\xAF", false},                 // overlong
      {"\xC1\xBF", false},
      {"\xE0\x9F\xBF", false},      // overlong 3-byte
      {"\xF0\x8F\xBF\xBF", false},  // overlong 4-byte
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xE4\xBB", false},  // cut short
      {"a\xC3", false},
      {"\xC3\x28", false},  // bad continuation
      {"\xE4\xBB\x28", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(d::valid_utf8(text), want) << testing::PrintToString(text);
}

// pos carries the key index across calls. After 5 bytes it is 5 % 4 = 1 wherever the cut falls,
// and a split at any point unmasks the same as a single call.
TEST(Unmask, KeyPositionCarriesAcrossPieces) {
  const std::array<std::uint8_t, 4> key = {0x37, 0xFA, 0x21, 0x3D};
  // RFC 6455 5.7: "Hello" masked with this key.
  const std::string masked = "\x7f\x9f\x4d\x51\x58";
  for (std::size_t cut = 0; cut <= masked.size(); ++cut) {
    std::string s = masked;
    unsigned pos = 0;
    d::unmask(s.data(), cut, key, pos);
    d::unmask(s.data() + cut, s.size() - cut, key, pos);
    EXPECT_EQ(s, "Hello") << cut;
    EXPECT_EQ(pos, 1u);
  }
}

// The length takes 7 bits up to 125, then 126 plus 2 bytes up to 65535, and otherwise 127 plus 8
// bytes, most significant byte first; the first byte carries FIN and the opcode, and no mask is
// set.
TEST(FrameHeader, ShortestLengthForm) {
  struct Case {
    std::uint64_t length;
    std::string want;
  };
  const Case cases[] = {
      {0, std::string("\x81\x00", 2)},
      {125, "\x81\x7D"},
      {126, std::string("\x81\x7E\x00\x7E", 4)},
      {65535, "\x81\x7E\xFF\xFF"},
      {65536, std::string("\x81\x7F\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
      {0x0102030405060708, "\x81\x7F\x01\x02\x03\x04\x05\x06\x07\x08"},
  };
  for (const auto& c : cases) {
    std::uint8_t out[10];
    const std::size_t n = d::encode_frame_header(websocket::text_message, c.length, out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.want) << c.length;
  }
}

}  // namespace
