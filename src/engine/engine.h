#pragma once
// The web engine: route table, middleware, not-found answer, redirect.

#include <string>
#include <string_view>
#include <vector>

#include "engine/context.h"
#include "engine/output.h"
#include "http/response_writer.h"

namespace engine {

class Engine final : public http::Handler {
 public:
  // The engine with the request logger and the failure recovery attached, in
  // that order (the debug-mode warnings are printed here, and the request
  // logger's colour switch is decided here, once). Every console line of the
  // engine goes to out, which outlives the engine.
  static Engine with_default_middleware(Output& out);

  // An engine without middleware (tests), writing to out.
  explicit Engine(Output& out) : out_(&out) {}

  void use(NamedHandler middleware);

  // Registers method + path with the engine's middleware followed by the
  // handlers; in debug mode prints the route line.
  void handle(std::string method, std::string path, std::vector<NamedHandler> handlers);
  void get(std::string path, NamedHandler handler) { handle("GET", std::move(path), {std::move(handler)}); }

  // Prints the listening line in debug mode, then runs the HTTP server;
  // returns its failure text (the server-stop line is printed in debug mode).
  std::string run();

  void serve(http::ResponseWriter& writer, const http::Request& request) override;

 private:
  const Chain* find(std::string_view method, std::string_view path) const noexcept;
  void redirect(Context& c);

  struct Route {
    std::string method;
    std::string path;
    Chain chain;
  };
  Output* out_;
  Chain middleware_;
  std::vector<Route> routes_;
};

}  // namespace engine
