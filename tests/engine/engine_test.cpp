/*
 * Tests the engine without a network. RecordingOutput captures every console write per stream,
 * FakeWriter stands in for the server's response writer, and ModeScope switches the global mode
 * for one test. FakeWriter records the status, the headers as they were when the status went out,
 * the body writes and the take-over. Each test builds an Engine over these fakes, registers named
 * handlers, serves a request from make_request, and checks traces, statuses, headers and log text.
 * Because the mode is global, ModeScope puts it back at scope end so one test's mode does not leak
 * into the next.
 */
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/context.h"
#include "engine/detail/middleware.h"
#include "engine/mode.h"
#include "engine/net_error.h"
#include "http/errors.h"
#include "platform/clock.h"

namespace engine {
namespace {

// Keeps each write the engine makes, per stream, so a test reads both the
// text and how many writes made it.
class RecordingOutput final : public Output {
 public:
  // One element per write, so tests can check both the joined text and the number of writes, for
  // example that a log line and its errors arrive in one write.
  std::vector<std::string> out, err;
  void write(platform::StreamId stream, std::string_view text) noexcept override {
    (stream == platform::StreamId::out ? out : err).emplace_back(text);
  }
  // What was written to the stream since the last take.
  std::string take_out() { return take(out); }
  std::string take_err() { return take(err); }

 private:
  // Joins the writes in order and clears them, so the next take sees only what was written after
  // this one.
  static std::string take(std::vector<std::string>& writes) {
    std::string all;
    for (const std::string& w : writes) all += w;
    writes.clear();
    return all;
  }
};

// Records what the engine hands to the server.
class FakeWriter final : public http::ResponseWriter {
 public:
  // fields is the live header set that the engine edits. fields_at_status is a copy taken when the
  // first status went out, which lets tests tell headers set before the answer started from
  // headers set after.
  http::Fields fields;
  int status = 0;  // 0 until a status went out
  int status_calls = 0;
  http::Fields fields_at_status;
  std::vector<std::string> writes;
  bool taken_over = false;
  // An empty error_code tests false, so writes succeed until a test sets it.
  std::error_code fail;  // the next writes fail with it
  std::string last_caller;

  http::Fields& header() override { return fields; }
  // Counts every call but keeps only the first status, since a status line goes out once.
  // status_calls lets tests prove that no second call reached the server.
  void write_header(int s) override {
    ++status_calls;
    if (status != 0) return;
    status = s;
    fields_at_status = fields;
  }
  // Records the caller's function name so a test can check which engine routine made the write.
  // After take-over every write fails with hijacked. Otherwise the write first sends status 200 if
  // none went out, then fails with fail if it is set, and else keeps the body.
  platform::IoResult write(std::string_view body, std::source_location caller) override {
    last_caller = caller.function_name();
    if (taken_over) return {0, http::errc::hijacked};
    write_header(200);
    if (fail) return {0, fail};
    writes.emplace_back(body);
    return {body.size(), {}};
  }
  http::TakeOver take_over() override {
    // Returns an empty TakeOver, with no stream and no error; only the flag records the call.
    taken_over = true;
    return {};
  }
  std::string body() const {
    std::string b;
    for (const auto& w : writes) b += w;
    return b;
  }
};

// Sets the mode for one test and restores the start-up one.
class ModeScope {
 public:
  // Saves the current mode before setting the new one. The destructor restores it even when an
  // ASSERT returns early from the test.
  explicit ModeScope(Mode m) : saved_(mode()) { set_mode(m); }
  ~ModeScope() { set_mode(saved_); }

 private:
  Mode saved_;
};

// target and path both get the path. The query stays empty unless a test sets has_query and
// raw_query. The fixed host and remote address give log and dump lines a known Host and client.
http::Request make_request(std::string method, std::string path) {
  http::Request r;
  r.method = std::move(method);
  r.target = path;
  r.path = std::move(path);
  r.host = "127.0.0.1:8888";
  r.remote_addr = "127.0.0.1:50000";
  return r;
}

// The name is what the debug route line prints for the handler, as the start-up test shows.
NamedHandler named(std::string name, HandlerFunc fn) { return {std::move(name), std::move(fn)}; }

// --- the response writer -------------------------------------------------

TEST(ResponseWriter, StatusRulesBeforeAndAfterTheStart) {
  ModeScope debug(Mode::debug);
  FakeWriter fake;
  RecordingOutput rec;
  ResponseWriter w;
  w.reset(&fake, rec);
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.written(), -1);
  // Before the answer starts, a status of zero or below is ignored, and a valid one replaces the
  // stored one silently, so 500 followed by 404 leaves 404.
  w.write_header(0);
  w.write_header(-5);
  EXPECT_EQ(w.status(), 200);
  w.write_header(500);
  w.write_header(404);
  EXPECT_EQ(w.status(), 404);
  EXPECT_EQ(fake.status, 0) << "nothing goes out before the answer starts";

  // X-A is set before send_status_now and so reaches the server with the status. X-B is set after
  // and is missing from the copy, and the second send_status_now makes no second write_header
  // call.
  fake.fields.set("X-A", "1");
  w.send_status_now();
  fake.fields.set("X-B", "late");
  w.send_status_now();
  EXPECT_EQ(fake.status, 404);
  EXPECT_EQ(fake.status_calls, 1);
  EXPECT_TRUE(fake.fields_at_status.has("X-A"));
  EXPECT_FALSE(fake.fields_at_status.has("X-B"));
  // written goes from -1, not started, to 0, started with no body bytes.
  EXPECT_EQ(w.written(), 0);

  w.write_header(404);  // the stored one: no warning
  // After the start, zero is still ignored silently. Only 500, a valid status different from the
  // stored 404, produces the warning, and 404 stays.
  w.write_header(0);
  w.write_header(500);
  EXPECT_EQ(
      rec.take_out(),
      "[MACWEB-debug] [WARNING] Headers were already written. Wanted to override status code 404 with 500\n");
  EXPECT_EQ(w.status(), 404);

  {
    // In release mode the same late override prints nothing.
    ModeScope release(Mode::release);
    w.write_header(501);
    EXPECT_EQ(rec.take_out(), "");
  }
}

// The first write sends the stored 201 before the body. An empty write counts 0 bytes, so 3 + 0 +
// 2 = 5.
TEST(ResponseWriter, WriteSendsTheStatusFirstAndCountsBytes) {
  FakeWriter fake;
  RecordingOutput rec;
  ResponseWriter w;
  w.reset(&fake, rec);
  w.write_header(201);
  EXPECT_EQ(w.write("abc").bytes, 3u);
  EXPECT_EQ(w.write("").bytes, 0u);
  EXPECT_EQ(w.write("de").bytes, 2u);
  EXPECT_EQ(fake.status, 201);
  EXPECT_EQ(w.written(), 5);
  // The failing write returns the fake's error and adds nothing, so written stays 5.
  fake.fail = std::make_error_code(std::errc::broken_pipe);
  EXPECT_EQ(w.write("x").error, std::errc::broken_pipe);
  EXPECT_EQ(w.written(), 5);
}

// take_over marks the answer as started with the default 200 but sends nothing. A later status
// change is only warned about, and status_calls stays 0 because nothing reached the server.
TEST(ResponseWriter, TakeOverStartsTheAnswer) {
  ModeScope debug(Mode::debug);
  FakeWriter fake;
  RecordingOutput rec;
  ResponseWriter w;
  w.reset(&fake, rec);
  w.take_over();
  EXPECT_TRUE(fake.taken_over);
  EXPECT_TRUE(w.started());
  EXPECT_EQ(w.written(), 0);
  w.write_header(500);
  w.send_status_now();
  EXPECT_EQ(
      rec.take_out(),
      "[MACWEB-debug] [WARNING] Headers were already written. Wanted to override status code 200 with 500\n");
  EXPECT_EQ(fake.status_calls, 0);
  EXPECT_EQ(w.status(), 200);
}

// --- routing and chains --------------------------------------------------

TEST(Routing, ChainOrderNextAndStopping) {
  ModeScope release(Mode::release);
  std::vector<std::string> trace;
  RecordingOutput rec;
  Engine e(rec);
  // m1 wraps the rest of the chain: the code after next runs only once everything later has
  // finished.
  e.use(named("m1", [&](Context& c) {
    trace.push_back("m1>");
    c.next();
    trace.push_back("<m1");
  }));
  e.use(named("m2", [&](Context&) { trace.push_back("m2"); }));  // returns without next: the chain goes on
  e.handle("GET", "/x",
           {named("h1",
                  [&](Context& c) {
                    trace.push_back("h1");
                    // abort stops the chain, so h2 never runs, but control still returns into m1
                    // after its next, which gives the final "<m1".
                    c.abort();
                  }),
            named("h2", [&](Context&) { trace.push_back("h2"); })});
  FakeWriter fake;
  e.serve(fake, make_request("GET", "/x"));
  EXPECT_EQ(trace, (std::vector<std::string>{"m1>", "m2", "h1", "<m1"}));
  EXPECT_EQ(fake.status, 200) << "a finished chain sends the stored status";
  EXPECT_EQ(fake.body(), "");
}

// A route's chain is fixed when the route is registered: the middleware present then, plus its
// handlers. Middleware added later never runs for that route.
TEST(Routing, MiddlewareAddedAfterARouteIsNotInItsChain) {
  ModeScope release(Mode::release);
  int late = 0;
  RecordingOutput rec;
  Engine e(rec);
  // Setting 204 without writing still sends the status when the chain ends, with no body write.
  e.get("/x", named("h", [](Context& c) { c.writer.write_header(204); }));
  e.use(named("late", [&](Context& c) {
    ++late;
    c.next();
  }));
  FakeWriter fake;
  e.serve(fake, make_request("GET", "/x"));
  EXPECT_EQ(late, 0);
  EXPECT_EQ(fake.status, 204);
  EXPECT_TRUE(fake.writes.empty());
}

TEST(Routing, OnlyExactMethodAndDecodedPathMatch) {
  ModeScope release(Mode::release);
  int ran = 0;
  RecordingOutput rec;
  Engine e(rec);
  e.get("/getMac", named("h", [&](Context&) { ++ran; }));
  const struct {
    const char* method;
    const char* path;
  } misses[] = {{"POST", "/getMac"},  {"OPTIONS", "/getMac"}, {"HEAD", "/getMac"}, {"get", "/getMac"},
                {"GET", "/getmac"},   {"GET", "/getMac//"},   {"GET", "/"},        {"HEAD", "/getMac/"},
                {"POST", "/getMac/"}, {"GET", "/getMa"},      {"GET", "//getMac"}, {"PRI", "*"}};
  // "GET" with the route path plus a slash is not in this list because it redirects, as the
  // Redirect test shows. Other methods with that slash, a doubled slash, another case or HEAD all
  // give 404.
  for (const auto& m : misses) {
    FakeWriter fake;
    // A Content-Type set beforehand is replaced by text/plain in the not-found answer.
    fake.fields.set("Content-Type", "application/json");
    e.serve(fake, make_request(m.method, m.path));
    EXPECT_EQ(fake.status, 404) << m.method << " " << m.path;
    EXPECT_EQ(*fake.fields_at_status.get("Content-Type"), "text/plain") << "replaced";
    EXPECT_EQ(fake.body(), "404 page not found");
  }
  EXPECT_EQ(ran, 0);
  FakeWriter fake;
  e.serve(fake, make_request("GET", "/getMac"));  // /get%4Dac decodes to this
  EXPECT_EQ(ran, 1);
}

// For an unmatched path the global middleware still runs and already sees 404 stored, with nothing
// sent (-1). So the not-found status is stored before the chain starts.
TEST(NotFound, StatusStoredBeforeTheChainAndOtherStatusesKept) {
  ModeScope release(Mode::release);
  int seen = 0;
  int seen_sent = -1;
  RecordingOutput rec;
  Engine e(rec);
  e.use(named("probe", [&](Context& c) {
    seen = c.writer.status();
    seen_sent = static_cast<int>(c.writer.written());
    c.next();
  }));
  FakeWriter fake;
  e.serve(fake, make_request("GET", "/nope"));
  EXPECT_EQ(seen, 404);
  EXPECT_EQ(seen_sent, -1);

  // A chain that sets another status keeps it, and gets neither the not-found body nor a
  // Content-Type.
  Engine other(rec);
  other.use(named("teapot", [](Context& c) { c.writer.write_header(418); }));
  FakeWriter f2;
  other.serve(f2, make_request("GET", "/nope"));
  EXPECT_EQ(f2.status, 418);
  EXPECT_TRUE(f2.writes.empty());
  EXPECT_FALSE(f2.fields_at_status.has("Content-Type"));

  // A chain that writes its own body starts the answer with the stored 404, and the engine adds no
  // not-found text.
  Engine started(rec);
  started.use(named("writes", [](Context& c) { c.writer.write("own"); }));
  FakeWriter f3;
  started.serve(f3, make_request("GET", "/nope"));
  EXPECT_EQ(f3.status, 404) << "the stored 404 goes out with the chain's own body";
  EXPECT_EQ(f3.body(), "own");
}

TEST(NotFound, FailedBodyWriteIsReportedInDebugMode) {
  RecordingOutput rec;
  Engine e(rec);
  // One engine and one output serve both modes; take_out empties the output each turn. When the
  // not-found body write fails, debug mode prints one line with the error's message, and release
  // prints nothing.
  for (const Mode m : {Mode::debug, Mode::release}) {
    ModeScope scope(m);
    FakeWriter fake;
    fake.fail = std::make_error_code(std::errc::connection_reset);
    e.serve(fake, make_request("GET", "/nope"));
    const std::string out = rec.take_out();
    if (m == Mode::debug) {
      EXPECT_EQ(out, "[MACWEB-debug] cannot write message to writer during serve error: " +
                         fake.fail.message() + "\n");
    } else {
      EXPECT_EQ(out, "");
    }
  }
}

// A GET for the route's path plus a slash is answered 301 before any chain runs, so neither the
// middleware nor the handler counts. The X-Forwarded-Prefix value leads the Location, and the
// query is kept. The debug line shows the joined "/api//getMac" form, while Location carries the
// single-slash path and the HTML body escapes & as &amp;.
TEST(Redirect, TrailingSlashOfAGetRouteWithoutMiddleware) {
  ModeScope debug(Mode::debug);
  int ran = 0;
  RecordingOutput rec;
  Engine e(rec);
  e.use(named("mw", [&](Context& c) {
    ++ran;
    c.next();
  }));
  e.get("/getMac", named("h", [&](Context&) { ++ran; }));
  FakeWriter fake;
  http::Request r = make_request("GET", "/getMac/");
  r.headers.add("X-Forwarded-Prefix", "/api");
  r.has_query = true;
  r.raw_query = "a=1&b=2";
  rec.out.clear();  // the route line
  e.serve(fake, r);
  EXPECT_EQ(rec.take_out(),
            "[MACWEB-debug] redirecting request 301: /api//getMac --> /api//getMac?a=1&b=2\n");
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(fake.status, 301);
  EXPECT_EQ(*fake.fields_at_status.get("Location"), "/api/getMac?a=1&b=2");
  EXPECT_EQ(*fake.fields_at_status.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(fake.body(), "<a href=\"/api/getMac?a=1&amp;b=2\">Moved Permanently</a>.\n\n");
}

// --- JSON answer ---------------------------------------------------------

constexpr std::string_view error_text =
    "\xe6\x9c\x8d\xe5\x8a\xa1\xe7\xab\xaf\xe6\x97\xa0\xe6\xb3\x95\xe6\xad\xa3\xe5\xb8\xb8\xe8\xbf\x9e\xe6\x8e"
    "\xa5"
    "\xef\xbc\x8c \xe8\xaf\xb7\xe8\x81\x94\xe7\xb3\xbb\xe7\xae\xa1\xe7\x90\x86\xe5\x91\x98...";

// json sends the status, the JSON Content-Type and the whole body in one write. The 62 bytes are
// the 8 of {"msg":" plus the 52 bytes of error_text plus the 2 of "}, so the text goes out byte
// for byte, with no escaping.
TEST(Json, TheErrorAnswer) {
  ModeScope release(Mode::release);
  RecordingOutput rec;
  Engine e(rec);
  e.get("/getMac", named("h", [](Context& c) { c.json(500, {{"msg", error_text}}); }));
  FakeWriter fake;
  e.serve(fake, make_request("GET", "/getMac"));
  EXPECT_EQ(fake.status, 500);
  EXPECT_EQ(*fake.fields_at_status.get("Content-Type"), "application/json; charset=utf-8");
  ASSERT_EQ(fake.writes.size(), 1u) << "one write";
  EXPECT_EQ(fake.writes[0].size(), 62u);
  EXPECT_EQ(fake.writes[0], "{\"msg\":\"" + std::string(error_text) + "\"}");
  EXPECT_NE(fake.last_caller.find("json"), std::string::npos) << "an engine routine makes the write";
}

// json sets Content-Type only when it is absent, so the value set beforehand survives. The Context
// is driven directly through reset, with no engine.
TEST(Json, KeepsAContentTypeAlreadySet) {
  ModeScope release(Mode::release);
  FakeWriter fake;
  fake.fields.set("Content-Type", "text/x");
  RecordingOutput rec;
  Context c;
  const http::Request r = make_request("GET", "/");
  c.reset(r, fake, nullptr, rec);
  c.json(200, {{"k", "v"}});
  EXPECT_EQ(*fake.fields_at_status.get("Content-Type"), "text/x");
  EXPECT_EQ(fake.body(), R"({"k":"v"})");
}

// After take-over, json's write fails with hijacked. The failure is added to the context's errors
// and stops the chain, so the "later" handler of /two never runs. In debug mode the status change
// still produces the override warning.
TEST(Json, AfterTakeOverTheFailureIsRecordedAndStopsTheChain) {
  ModeScope debug(Mode::debug);
  bool later = false;
  std::vector<std::string> errors;
  RecordingOutput rec;
  Engine e(rec);
  e.use(named("errors", [&](Context& c) {
    c.next();
    errors = c.errors();
  }));
  e.get("/getMac", named("h", [](Context& c) {
          c.writer.take_over();
          c.json(500, {{"msg", error_text}});
        }));
  // A handler after the one that failed must not run.
  e.handle("GET", "/two",
           {named("h",
                  [](Context& c) {
                    c.writer.take_over();
                    c.json(500, {{"msg", "x"}});
                  }),
            named("later", [&](Context&) { later = true; })});
  FakeWriter fake;
  rec.out.clear();  // the route lines
  e.serve(fake, make_request("GET", "/getMac"));
  EXPECT_EQ(
      rec.take_out(),
      "[MACWEB-debug] [WARNING] Headers were already written. Wanted to override status code 200 with 500\n");
  EXPECT_EQ(errors, (std::vector<std::string>{"http: connection has been hijacked"}));
  EXPECT_EQ(fake.status_calls, 0);
  FakeWriter f2;
  e.serve(f2, make_request("GET", "/two"));
  // Discards the warning of the second request.
  rec.take_out();
  EXPECT_FALSE(later);
}

// --- start-up lines ------------------------------------------------------

TEST(StartUp, DebugLinesAndRouteLine) {
  // with_default_middleware prints its warning, then the mode banner. The route line pads the
  // method and the path to fixed widths, and counts 3 handlers: the two default middleware plus
  // the route's own.
  ModeScope debug(Mode::debug);
  RecordingOutput rec;
  Engine e = Engine::with_default_middleware(rec);
  e.get("/getMac", named("main.webSocketServer", [](Context&) {}));
  EXPECT_EQ(rec.out.size(), 3u) << "one write per message";
  EXPECT_EQ(rec.take_out(),
            "[MACWEB-debug] [WARNING] Creating an Engine instance with the Logger and Recovery middleware "
            "already attached.\n\n"
            "[MACWEB-debug] [WARNING] Running in \"debug\" mode. Switch to \"release\" mode in production.\n"
            " - using env:\texport MAC_SERVICE_MODE=release\n"
            " - using code:\tengine::set_mode(engine::Mode::release)\n\n"
            "[MACWEB-debug] GET    /getMac                   --> main.webSocketServer (3 handlers)\n");
}

TEST(StartUp, NothingOutsideDebugMode) {
  for (const Mode m : {Mode::release, Mode::test}) {
    // Neither release nor test mode writes anything at start-up.
    ModeScope scope(m);
    RecordingOutput rec;
    Engine e = Engine::with_default_middleware(rec);
    e.get("/getMac", named("main.webSocketServer", [](Context&) {}));
    EXPECT_EQ(rec.take_out(), "");
  }
}

TEST(Mode, AcceptedValues) {
  const struct {
    const char* value;
    bool ok;
    Mode mode;
  } cases[] = {{"", true, Mode::debug},    {"debug", true, Mode::debug}, {"release", true, Mode::release},
               {"test", true, Mode::test}, {"Release", false, {}},       {"DEBUG", false, {}},
               {"debug ", false, {}},      {" test", false, {}}};
  // parse_mode accepts exactly "", "debug", "release" and "test", and the empty value means debug.
  // Any other case or added space fails, and on failure m is not checked.
  for (const auto& c : cases) {
    Mode m = Mode::debug;
    EXPECT_EQ(detail::parse_mode(c.value, m), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(m, c.mode) << c.value;
    }
  }
}

// The arguments are the TERM value and whether output is a terminal. Colour is on for a terminal
// unless TERM is exactly "dumb", so unset, empty or "dumb " with a space all allow it. A
// non-terminal never gets colour.
TEST(ColourSwitch, TermAndTerminal) {
  EXPECT_TRUE(detail::colour_switch(std::nullopt, true));
  EXPECT_TRUE(detail::colour_switch(std::string("xterm"), true));
  EXPECT_TRUE(detail::colour_switch(std::string("dumb "), true));
  EXPECT_TRUE(detail::colour_switch(std::string(""), true));
  EXPECT_FALSE(detail::colour_switch(std::string("dumb"), true));
  EXPECT_FALSE(detail::colour_switch(std::nullopt, false));
}

// --- request log ---------------------------------------------------------

TEST(RequestLog, LineFormWithAndWithoutColours) {
  const std::vector<std::string> errors = {"first", "second"};
  detail::LogEntry e;
  e.time = {2024, 3, 5, 14, 7, 9};
  e.latency = std::chrono::nanoseconds(15600);
  e.status = 404;
  e.client = "127.0.0.1";
  e.method = "POST";
  e.path = "/getMac";
  // The plain line right-aligns the latency and client columns, pads the method, and quotes the
  // path. A latency of 15600ns prints as 15.6µs.
  EXPECT_EQ(
      detail::request_log_line(e),
      "[MACWEB] 2024/03/05 - 14:07:09 | 404 |        15.6\u00b5s |       127.0.0.1 | POST     \"/getMac\"\n");
  e.colour = true;
  e.errors = &errors;
  // With colour, the status and method columns are wrapped in escape sequences, and each error
  // follows the line as a numbered row.
  EXPECT_EQ(detail::request_log_line(e),
            "[MACWEB] 2024/03/05 - 14:07:09 |\x1b[90;43m 404 \x1b[0m|        15.6\u00b5s |       127.0.0.1 "
            "|\x1b[97;46m POST    \x1b[0m \"/getMac\"\n"
            "Error #01: first\nError #02: second\n");
  e.colour = false;
  e.status = 200;
  e.method = "PROPFIND";
  e.client = "";
  e.path = "/a\nb";
  e.errors = nullptr;
  e.latency = std::chrono::minutes(2) + std::chrono::milliseconds(3700);
  // A newline in the path is written as the two characters \n, an empty client leaves a blank
  // padded column, and the latency of two minutes plus 3700ms prints as 2m3s.
  EXPECT_EQ(
      detail::request_log_line(e),
      "[MACWEB] 2024/03/05 - 14:07:09 | 200 |          2m3s |                 | PROPFIND  \"/a\\nb\"\n");
}

TEST(RequestLog, TimeStampPadsEveryFieldOnTheTwentyFourHourClock) {
  const struct {
    platform::LocalTime time;
    const char* text;
  } cases[] = {
      {{2024, 1, 2, 3, 4, 5}, "2024/01/02 - 03:04:05"},
      {{2025, 10, 10, 0, 0, 0}, "2025/10/10 - 00:00:00"},
      {{2025, 12, 31, 12, 30, 59}, "2025/12/31 - 12:30:59"},
      {{2026, 6, 9, 23, 59, 9}, "2026/06/09 - 23:59:09"},
  };
  // Only the first 36 characters are compared: the prefix, the zero-padded 24-hour stamp and the
  // status column.
  for (const auto& c : cases) {
    detail::LogEntry e;
    e.time = c.time;
    e.status = 200;
    const std::string line = detail::request_log_line(e);
    EXPECT_EQ(line.substr(0, 36), std::string("[MACWEB] ") + c.text + " | 200") << line;
  }
}

// Error numbers are padded to two digits, so the ninth is #09 and the eleventh is #11.
TEST(RequestLog, RecordsTheErrorsNumbered) {
  const std::vector<std::string> errors(11, "e");
  detail::LogEntry e;
  e.status = 200;
  e.errors = &errors;
  const std::string line = detail::request_log_line(e);
  EXPECT_NE(line.find("\nError #01: e\n"), std::string::npos);
  EXPECT_NE(line.find("\nError #09: e\nError #10: e\nError #11: e\n"), std::string::npos);
}

// An engine with the two middleware, as start-up builds it but for the
// colours, and a handler that lets failures escape (tests only).
Engine guarded_engine(Output& out, HandlerFunc handler) {
  // The logger is added before recovery, so it wraps recovery and still logs the 500 that recovery
  // sets after a throw.
  Engine e(out);
  e.use(detail::request_logger(false));
  e.use(detail::failure_recovery());
  e.get("/getMac", named("test.thrower", std::move(handler)));
  return e;
}

// Captures the status, the client, the method, the quoted path, and everything after the line,
// that is the numbered errors. The latency column is any run of non-space characters.
const std::regex log_line(
    R"re(\[MACWEB\] \d{4}/\d\d/\d\d - \d\d:\d\d:\d\d \| (\d{3}) \| +\S+ \| +(\S*) \| (\S+) +"(.*)"\n([\s\S]*))re");

// The line is written once, after the chain, so the handler's take_out sees nothing. The client
// column shows the remote address, not the X-Forwarded-For value, and the query is appended after
// "?".
TEST(RequestLog, OneLinePerRequestAfterTheChain) {
  ModeScope release(Mode::release);
  std::string during;
  RecordingOutput rec;
  Engine e = guarded_engine(rec, [&](Context&) { during = rec.take_out(); });
  FakeWriter fake;
  http::Request r = make_request("GET", "/getMac");
  r.raw_query = "x=1";
  r.has_query = true;
  r.headers.add("X-Forwarded-For", "10.1.2.3");
  e.serve(fake, r);
  const std::string out = rec.take_out();
  EXPECT_EQ(during, "") << "nothing is logged while the handler runs";
  std::smatch m;
  ASSERT_TRUE(std::regex_match(out, m, log_line)) << out;
  EXPECT_EQ(m[1], "200");
  EXPECT_EQ(m[2], "127.0.0.1");
  EXPECT_EQ(m[3], "GET");
  EXPECT_EQ(m[4], "/getMac?x=1");
  EXPECT_EQ(m[5], "");

  r.raw_query = "";  // a bare "?" logs no "?"
  // A path with a newline is unrouted, so it logs 404, and its newline is escaped.
  r.path = "/a\nb";
  e.serve(fake, r);
  const std::string nf = rec.take_out();
  ASSERT_TRUE(std::regex_match(nf, m, log_line)) << nf;
  EXPECT_EQ(m[1], "404");
  EXPECT_EQ(m[4], "/a\\nb");
}

// The duration a latency text stands for ("350ns", "15.6µs", "1.2ms",
// "2m3.5s", "1h0m5s"); -1ns for a text of another form.
std::chrono::nanoseconds parse_latency(const std::string& text) {
  // In the alternation, "ms" comes before "m", so "1.2ms" is not read as minutes followed by a
  // stray "s".
  static const std::regex part("([0-9]+(?:\\.[0-9]+)?)(h|ms|m|\u00b5s|ns|s)");
  const struct {
    const char* unit;
    double ns;
  } units[] = {{"h", 3600e9}, {"m", 60e9}, {"s", 1e9}, {"ms", 1e6}, {"\u00b5s", 1e3}, {"ns", 1}};
  double total = 0;
  std::size_t parsed = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), part); it != std::sregex_iterator(); ++it) {
    // A match that does not start where the last one ended means characters were skipped, so the
    // text is rejected. For "2m3.5s" the parts "2m" and "3.5s" give 120e9 + 3.5e9 = 123.5e9 ns.
    if (static_cast<std::size_t>(it->position()) != parsed) return std::chrono::nanoseconds(-1);
    parsed += static_cast<std::size_t>(it->length());
    for (const auto& u : units) {
      if ((*it)[2] == u.unit) total += std::stod((*it)[1]) * u.ns;
    }
  }
  // An empty text, or characters left after the last match, gives -1ns.
  if (parsed == 0 || parsed != text.size()) return std::chrono::nanoseconds(-1);
  return std::chrono::nanoseconds(std::llround(total));
}

// The local time stamp of the request-log line for the time point now.
std::string stamp_now() {
  // Uses the same local conversion and date formatting as the log line. The stamps are
  // fixed-width, zero-padded and most significant field first, so comparing them as strings orders
  // them by time.
  std::string text;
  platform::append_date_time(text, platform::to_local(std::chrono::system_clock::now()), " - ");
  return text;
}

// The handler sleeps at least 20ms by the steady clock, then waits until the local stamp moves to
// a new second. A stamp taken at the chain's start would then be earlier than handler_end, and a
// latency measured from the start must reach 20ms.
TEST(RequestLog, LatencyAndTimeStampAreTakenWhenTheChainEnds) {
  using namespace std::chrono_literals;
  ASSERT_EQ(parse_latency("2m3.5s"), 123500ms);
  ASSERT_EQ(parse_latency("15.6\u00b5s"), 15600ns);
  ModeScope release(Mode::release);
  RecordingOutput rec;
  std::string handler_start, handler_end;
  Engine e = guarded_engine(rec, [&](Context&) {
    // By the clock the logger reads, whatever the sleep's own granularity.
    handler_start = stamp_now();
    const auto until = std::chrono::steady_clock::now() + 20ms;
    // Loops because sleep_for may wake early, and recomputes the remaining time each round.
    for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now())
      std::this_thread::sleep_for(until - now);
    // Into the next second, so a stamp of the chain's start shows.
    while ((handler_end = stamp_now()) == handler_start) std::this_thread::sleep_for(5ms);
  });
  FakeWriter fake;
  e.serve(fake, make_request("GET", "/getMac"));
  const std::string out = rec.take_out();
  static const std::regex fields(R"(\[MACWEB\] (.{21}) \| \d{3} \| +(\S+) \|)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, fields)) << out;
  EXPECT_GE(m[1].str(), handler_end) << "started " << handler_start;
  const std::chrono::nanoseconds latency = parse_latency(m[2]);
  EXPECT_GE(latency, 20ms) << m[2];
  EXPECT_LT(latency, 2s) << m[2];
}

// --- failure recovery ----------------------------------------------------

TEST(Recovery, FailureBeforeTheAnswerGivesAnEmpty500) {
  // A throw before anything is written gives an empty 500 in both modes. The report on the error
  // stream opens with an escape sequence and ends with "\x1b[0m". Debug mode puts a request dump,
  // with Authorization and Cookie values shown as *, before the message; release shows the message
  // alone.
  for (const Mode mode : {Mode::debug, Mode::release}) {
    ModeScope scope(mode);
    RecordingOutput rec;
    Engine e = guarded_engine(rec, [](Context&) { throw std::runtime_error("boom"); });
    FakeWriter fake;
    http::Request r = make_request("GET", "/getMac");
    r.headers.add("Authorization", "Basic secret");
    r.headers.add("Cookie", "c=secret");
    rec.out.clear();  // the route line
    e.serve(fake, r);
    const std::string err = rec.take_err();
    const std::string out = rec.take_out();
    EXPECT_EQ(fake.status, 500);
    EXPECT_TRUE(fake.writes.empty());
    std::smatch m;
    ASSERT_TRUE(std::regex_match(out, m, log_line)) << out;
    EXPECT_EQ(m[1], "500");
    const std::regex head(R"(\n\n\x1b\[31m\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[Recovery\] )"
                          R"(\d{4}/\d\d/\d\d - \d\d:\d\d:\d\d panic recovered:\n([\s\S]*))");
    ASSERT_TRUE(std::regex_match(err, m, head)) << err;
    const std::string rest = m[1];
    const std::string dump =
        "GET /getMac HTTP/1.1\r\nHost: 127.0.0.1:8888\r\nAuthorization: *\r\nCookie: *\r\n\r\n\n";
    if (mode == Mode::debug) {
      // rfind(x, 0) == 0 is true only when rest begins with x.
      ASSERT_EQ(rest.rfind(dump + "boom\n", 0), 0u) << rest;
    } else {
      ASSERT_EQ(rest.rfind("boom\n", 0), 0u) << rest;
    }
    EXPECT_EQ(err.find("secret"), std::string::npos);
    EXPECT_EQ(rest.substr(rest.size() - 5), "\x1b[0m\n");
  }
}

TEST(Recovery, AnythingThrownIsCaught) {
  ModeScope release(Mode::release);
  RecordingOutput rec;
  // A thrown value that is not a std::exception, here an int, is reported as "unknown failure" and
  // still answered 500.
  Engine e = guarded_engine(rec, [](Context&) { throw 7; });
  FakeWriter fake;
  e.serve(fake, make_request("GET", "/getMac"));
  const std::string err = rec.take_err();
  rec.take_out();
  EXPECT_NE(err.find("panic recovered:\nunknown failure\n"), std::string::npos) << err;
  EXPECT_EQ(fake.status, 500);
}

// After take-over the answer has started with 200, so recovery's 500 only triggers the debug
// warning. Nothing reaches the server, and the log line shows 200.
TEST(Recovery, AfterTakeOverTheStatusStays200) {
  ModeScope debug(Mode::debug);
  RecordingOutput rec;
  Engine e = guarded_engine(rec, [](Context& c) {
    c.writer.take_over();
    throw std::runtime_error("late");
  });
  FakeWriter fake;
  rec.out.clear();  // the route line
  e.serve(fake, make_request("GET", "/getMac"));
  const std::string err = rec.take_err();
  const std::string out = rec.take_out();
  EXPECT_NE(err.find("panic recovered:"), std::string::npos);
  EXPECT_EQ(fake.status_calls, 0);
  const std::string warning =
      "[MACWEB-debug] [WARNING] Headers were already written. Wanted to override status code 200 with 500\n";
  ASSERT_EQ(out.rfind(warning, 0), 0u) << out;
  std::smatch m;
  const std::string line = out.substr(warning.size());
  ASSERT_TRUE(std::regex_match(line, m, log_line)) << out;
  EXPECT_EQ(m[1], "200");
}

// A NetError is treated as a broken connection. It is reported without the [Recovery] tag and with
// the request dump in every mode, and no 500 is set. Its text joins the log line as Error #01.
TEST(Recovery, BrokenConnectionIsRecordedNotAnswered) {
  ModeScope release(Mode::release);
  const std::error_code pipe = std::make_error_code(std::errc::broken_pipe);
  RecordingOutput rec;
  Engine e = guarded_engine(
      rec, [&](Context&) { throw NetError("write tcp 127.0.0.1:8888->127.0.0.1:5", "write", pipe); });
  FakeWriter fake;
  e.serve(fake, make_request("GET", "/getMac"));
  EXPECT_EQ(rec.err.size(), 1u) << "the report is one write";
  EXPECT_EQ(rec.out.size(), 1u) << "the line and its error are one write";
  const std::string err = rec.take_err();
  const std::string out = rec.take_out();
  // The text joins the NetError's first argument, its operation and the error code's message with
  // ": ".
  const std::string text = "write tcp 127.0.0.1:8888->127.0.0.1:5: write: " + pipe.message();
  // The dump shows in every mode for a broken connection; no stack.
  const std::regex report(R"(\n\n\x1b\[31m\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
  EXPECT_TRUE(std::regex_search(err, report));
  EXPECT_NE(err.find(" " + text + "\nGET /getMac HTTP/1.1\r\nHost: 127.0.0.1:8888\r\n\r\n\x1b[0m\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("[Recovery]"), std::string::npos);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(out, m, log_line)) << out;
  EXPECT_EQ(m[1], "200");
  EXPECT_EQ(m[5], "Error #01: " + text + "\n");
  // The engine still sends the stored 200 when the chain ends, since the failure set no other
  // status.
  EXPECT_EQ(fake.status, 200) << "the finished chain's send of the stored status";
}

}  // namespace
}  // namespace engine
