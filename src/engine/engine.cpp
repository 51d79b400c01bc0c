/*
 * Keeps a table of method, path and handler chain, and answers each request through it as an
 * http::Handler. Each route copies the middleware present when handle is called. serve runs an
 * exact match if there is one. Otherwise it tries a trailing-slash redirect, and failing that a
 * 404 through the middleware alone.
 */
#include "engine/engine.h"

#include "engine/detail/middleware.h"
#include "engine/detail/redirect.h"
#include "engine/detail/utf8.h"
#include "engine/mode.h"
#include "http/server.h"
#include "platform/environment.h"

namespace engine {

namespace {

constexpr std::string_view listen_address = "127.0.0.1:8888";
constexpr std::string_view not_found_body = "404 page not found";

}  // namespace

// The logger is attached before the recovery, so the recovery and route handlers run inside the
// logger's call to next. TERM and the terminal check are read once, here.
Engine Engine::with_default_middleware(Output& out) {
  if (is_debug()) {
    debug_print(out,
                "[WARNING] Creating an Engine instance with the Logger and Recovery middleware already "
                "attached.\n\n");
    std::string warning = "[WARNING] Running in \"debug\" mode. Switch to \"release\" mode in production.\n";
    warning += " - using env:\texport ";
    warning += mode_variable;
    warning += "=release\n - using code:\tengine::set_mode(engine::Mode::release)\n\n";
    debug_print(out, warning);
  }
  Engine e(out);
  const bool colour = detail::colour_switch(platform::get_env("TERM"), platform::stdout_is_terminal());
  e.use(detail::request_logger(colour));
  e.use(detail::failure_recovery());
  return e;
}

void Engine::use(NamedHandler middleware) { middleware_.push_back(std::move(middleware)); }

void Engine::handle(std::string method, std::string path, std::vector<NamedHandler> handlers) {
  // This is a copy, so middleware added later by use does not reach this route.
  Chain chain = middleware_;
  for (NamedHandler& h : handlers) chain.push_back(std::move(h));
  if (is_debug()) {
    std::string line;
    // For example, GET "/ping" with the two default middleware and one handler gives "GET" padded
    // to 6, the path padded to 25, the last handler's name and "(3 handlers)".
    detail::append_pad_right(line, method, 6);
    line += ' ';
    detail::append_pad_right(line, path, 25);
    line += " --> ";
    line += chain.empty() ? std::string_view() : std::string_view(chain.back().name);
    line += " (";
    line += std::to_string(chain.size());
    line += " handlers)\n";
    debug_print(*out_, line);
  }
  routes_.push_back({std::move(method), std::move(path), std::move(chain)});
}

std::string Engine::run() {
  if (is_debug()) {
    std::string line = "Listening and serving HTTP on ";
    line += listen_address;
    line += '\n';
    debug_print(*out_, line);
  }
  // The debug error line is written straight to the error stream with debug_prefix, not through
  // debug_print.
  std::string failure = http::run(*this);
  if (is_debug()) {
    std::string line(debug_prefix);
    line += "[ERROR] ";
    line += failure;
    line += '\n';
    out_->write(platform::StreamId::err, line);
  }
  return failure;
}

const Chain* Engine::find(std::string_view method, std::string_view path) const noexcept {
  // This is a linear search for an exact match. When a method and path are registered twice, the
  // first route wins.
  for (const Route& r : routes_) {
    if (r.method == method && r.path == path) return &r.chain;
  }
  return nullptr;
}

void Engine::serve(http::ResponseWriter& writer, const http::Request& request) {
  Context c;
  c.reset(request, writer, nullptr, *out_);

  if (const Chain* chain = find(request.method, request.path)) {
    c.set_chain(chain);
    c.next();
    c.writer.send_status_now();
    return;
  }

  // Only a GET path with one "/" more than a GET route's path is redirected.
  const std::string_view path = request.path;
  // For example, GET "/users/" with a GET "/users" route redirects. "/" itself is excluded by the
  // size check.
  if (request.method == "GET" && path.size() > 1 && path.back() == '/' &&
      find(request.method, path.substr(0, path.size() - 1)) != nullptr) {
    redirect(c);
    return;
  }

  // The 404 is set before the middleware runs, so the logger reports it. A middleware that started
  // the response or changed the status keeps its own answer.
  c.writer.write_header(404);
  c.set_chain(&middleware_);
  c.next();
  if (c.writer.started()) return;
  if (c.writer.status() != 404) {
    c.writer.send_status_now();
    return;
  }
  c.writer.header().set("Content-Type", "text/plain");
  const platform::IoResult r = c.writer.write(not_found_body);
  if (r.error && is_debug()) {
    std::string line = "cannot write message to writer during serve error: ";
    line += r.error.message();
    line += '\n';
    debug_print(*out_, line);
  }
}

void Engine::redirect(Context& c) {
  const detail::Redirect r = detail::trailing_slash_redirect(*c.request);
  constexpr int status = 301;
  if (is_debug()) {
    std::string line = "redirecting request 301: ";
    line += r.path;
    line += " --> ";
    line += r.target;
    line += '\n';
    debug_print(*out_, line);
  }
  http::Fields& h = c.writer.header();
  // An existing Content-Type is kept, and then no body is written. Otherwise the HTML body from
  // trailing_slash_redirect goes with the 301.
  const bool had_type = h.has("Content-Type");
  h.set("Location", r.location);
  if (!had_type) h.set("Content-Type", "text/html; charset=utf-8");
  c.writer.write_header(status);
  if (!had_type) c.writer.write(r.body);
  c.writer.send_status_now();
}

}  // namespace engine
