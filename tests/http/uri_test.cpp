/*
 * Table-driven tests of parse_request_uri: each UriCase gives a target, whether only the authority
 * form is allowed, whether parsing should succeed and, if so, the expected scheme, host, decoded
 * path and raw query. The accepted rows show that path escapes are decoded but the query is kept
 * as sent, that the scheme is lowercased while the host keeps its case and port, and that user
 * info is dropped from the host. The refused rows cover broken escapes, relative forms, bad
 * authorities and control bytes.
 */
#include "http/uri.h"

#include <gtest/gtest.h>

namespace {

// One row of the table; when ok is false the remaining fields are never compared.
struct UriCase {
  const char* target;
  bool authority_only;
  bool ok;
  const char* scheme;
  const char* host;
  const char* path;
  const char* query;
  bool has_query;
};

const UriCase uri_cases[] = {
    {"/getMac", false, true, "", "", "/getMac", "", false},
    {"/get%4Dac", false, true, "", "", "/getMac", "", false},
    {"/a%2fb", false, true, "", "", "/a/b", "", false},
    {"/p?a=1&b=%zz", false, true, "", "", "/p", "a=1&b=%zz", true},
    {"/p?", false, true, "", "", "/p", "", true},
    {"/p+q#frag", false, true, "", "", "/p+q#frag", "", false},
    {"*", false, true, "", "", "*", "", false},
    {"HTTP://Example.com:80/x?y", false, true, "http", "Example.com:80", "/x", "y", true},
    {"http://user:pw@host/", false, true, "http", "host", "/", "", false},
    {"http://host", false, true, "http", "host", "", "", false},
    {"http://[::1]:8888/", false, true, "http", "[::1]:8888", "/", "", false},
    {"mailto:someone", false, true, "mailto", "", "", "", false},
    {"example.com:443", true, true, "", "example.com:443", "", "", false},
    {"/tunnel", true, true, "", "", "/tunnel", "", false},
    // Flaws: broken escapes, relative forms, bad authorities, control bytes.
    {"", false, false, "", "", "", "", false},
    {"/a%4", false, false, "", "", "", "", false},
    {"/a%g1", false, false, "", "", "", "", false},
    {"/a%", false, false, "", "", "", "", false},
    {"getMac", false, false, "", "", "", "", false},
    {":x/y", false, false, "", "", "", "", false},
    {"/a\x01", false, false, "", "", "", "", false},
    {"/a\x7f", false, false, "", "", "", "", false},
    {"http://host:8x/", false, false, "", "", "", "", false},
    {"http://ho{st/", false, false, "", "", "", "", false},
    {"http://ho%41st/", false, false, "", "", "", "", false},
    {"http://[::1/", false, false, "", "", "", "", false},
    {"http://us^er@host/", false, false, "", "", "", "", false},
};

// ASSERT_EQ returns from the test body, so a wrong accept or refuse stops the loop there;
// SCOPED_TRACE names the failing target.
TEST(RequestUri, ParsesTheFormsAndRefusesFlaws) {
  for (const UriCase& c : uri_cases) {
    SCOPED_TRACE(c.target);
    http::RequestUri u;
    ASSERT_EQ(http::parse_request_uri(c.target, c.authority_only, u), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(u.scheme, c.scheme);
    EXPECT_EQ(u.host, c.host);
    EXPECT_EQ(u.path, c.path);
    EXPECT_EQ(u.raw_query, c.query);
    EXPECT_EQ(u.has_query, c.has_query);
  }
}

// The expected path is built with an explicit length of 8 because %00 decodes to a NUL byte, which
// would end a plain C string literal early.
TEST(RequestUri, DecodesEveryEscapeOfThePath) {
  http::RequestUri u;
  ASSERT_TRUE(http::parse_request_uri("/a%2fb%00%E4%BD%A0", false, u));
  EXPECT_EQ(u.path, std::string("/a/b\0\xE4\xBD\xA0", 8));
  // The same RequestUri is reused, so this checks that a second parse overwrites the earlier path.
  ASSERT_TRUE(http::parse_request_uri("/get%4Dac", false, u));
  EXPECT_EQ(u.path, "/getMac");
}

}  // namespace
