#include "engine/detail/redirect.h"

#include <gtest/gtest.h>

namespace engine::detail {
namespace {

http::Request get_mac_slash() {
  http::Request r;
  r.method = "GET";
  r.target = "/getMac/";
  r.path = "/getMac/";
  r.host = "127.0.0.1:8888";
  return r;
}

TEST(TrailingSlashRedirect, PlainRequest) {
  const Redirect r = trailing_slash_redirect(get_mac_slash());
  EXPECT_EQ(r.path, "/getMac");
  EXPECT_EQ(r.target, "/getMac");
  EXPECT_EQ(r.location, "/getMac");
  EXPECT_EQ(r.body, "<a href=\"/getMac\">Moved Permanently</a>.\n\n");
  EXPECT_EQ(r.body.size(), 42u);
}

TEST(TrailingSlashRedirect, ForwardedPrefixes) {
  const struct {
    const char* prefix;
    const char* path;  // new path, as the debug line shows it
    const char* location;
  } cases[] = {
      {"/api", "/api//getMac", "/api/getMac"},
      {"//x//y/", "/x/y//getMac", "/x/y/getMac"},
      {"/a b!", "/ab//getMac", "/ab/getMac"},
      {"", "/getMac", "/getMac"},
      {".", "/getMac", "/getMac"},
      {"./", "/getMac", "/getMac"},
      {"/", "///getMac", "/getMac"},
      {"/../..", "///getMac", "/getMac"},
      // Nothing of the prefix survives the filter: the target would start
      // with "//", but it is still a path here, never another host.
      {"!!", "//getMac", "/getMac"},
      // A relative prefix: made absolute against the new path's directory.
      {"api", "api//getMac", "api/api/getMac"},
      {"/\xc3\xa9t\xc3\xa9", "/t//getMac", "/t/getMac"},
      // A ".." with nothing before it stays in a relative prefix, where the
      // filter then deletes its dots.
      {"..", "//getMac", "/getMac"},
      {"../a", "/a//getMac", "/a/getMac"},
      // The filter's edges: every character outside A-Z a-z 0-9 / - goes.
      {"/AZaz09-@[`{:._~,%+", "/AZaz09-//getMac", "/AZaz09-/getMac"},
      {"/my_app/v1.2", "/myapp/v12//getMac", "/myapp/v12/getMac"},
      // Deleted characters leave runs of "/", which become one.
      {"/a/_/b/./.../c", "/a/b/c//getMac", "/a/b/c/getMac"},
      {"a/b", "a/b//getMac", "a/b/a/b/getMac"},
  };
  for (const auto& c : cases) {
    http::Request req = get_mac_slash();
    req.headers.add("X-Forwarded-Prefix", c.prefix);
    const Redirect r = trailing_slash_redirect(req);
    EXPECT_EQ(r.path, c.path) << c.prefix;
    EXPECT_EQ(r.target, c.path) << c.prefix;
    EXPECT_EQ(r.location, c.location) << c.prefix;
  }
}

TEST(TrailingSlashRedirect, OnlyTheFirstPrefixCounts) {
  http::Request req = get_mac_slash();
  req.headers.add("X-Forwarded-Prefix", "/one");
  req.headers.add("X-Forwarded-Prefix", "/two");
  EXPECT_EQ(trailing_slash_redirect(req).location, "/one/getMac");
  // An empty first value is the first value still.
  http::Request empty_first = get_mac_slash();
  empty_first.headers.add("X-Forwarded-Prefix", "");
  empty_first.headers.add("X-Forwarded-Prefix", "/two");
  EXPECT_EQ(trailing_slash_redirect(empty_first).location, "/getMac");
}

TEST(TrailingSlashRedirect, QueryKeptAndEscapedInTheBody) {
  const struct {
    bool has_query;
    const char* raw;
    const char* location;
    const char* link;
  } cases[] = {
      {true, "a=1&b=2", "/getMac?a=1&b=2", "/getMac?a=1&amp;b=2"},
      {true, "", "/getMac?", "/getMac?"},
      {false, "", "/getMac", "/getMac"},
      {true, "q=<'\">", "/getMac?q=<'\">", "/getMac?q=&lt;&#39;&#34;&gt;"},
      {true, "x=/../y", "/getMac?x=/../y", "/getMac?x=/../y"},  // the query is not cleaned
      {true, "n=\xe4\xbb\x93", "/getMac?n=%e4%bb%93", "/getMac?n=\xe4\xbb\x93"},
      {true, "b=\x7f\x80\xff", "/getMac?b=\x7f%80%ff", "/getMac?b=\x7f\x80\xff"},
  };
  for (const auto& c : cases) {
    http::Request req = get_mac_slash();
    req.has_query = c.has_query;
    req.raw_query = c.raw;
    const Redirect r = trailing_slash_redirect(req);
    EXPECT_EQ(r.location, c.location) << c.raw;
    EXPECT_EQ(r.body, std::string("<a href=\"") + c.link + "\">Moved Permanently</a>.\n\n") << c.raw;
  }
}

TEST(TrailingSlashRedirect, AbsoluteFormKeepsSchemeAndHost) {
  http::Request req = get_mac_slash();
  req.target = "http://example.test/getMac/?x";
  req.scheme = "http";
  req.host = "example.test";
  req.has_query = true;
  req.raw_query = "x";
  const Redirect r = trailing_slash_redirect(req);
  EXPECT_EQ(r.path, "/getMac");
  EXPECT_EQ(r.target, "http://example.test/getMac?x");
  EXPECT_EQ(r.location, "http://example.test/getMac?x");
}

}  // namespace
}  // namespace engine::detail
