#pragma once
// The request context: what every handler of a chain gets.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/output.h"
#include "http/request.h"
#include "http/response_writer.h"

namespace engine {

class Context;
using HandlerFunc = std::function<void(Context&)>;

// A handler with the name the route line prints.
struct NamedHandler {
  std::string name;
  HandlerFunc fn;
};
using Chain = std::vector<NamedHandler>;

// The engine's wrapper around the server's writer. The status goes to the
// server once, before the first body byte; a take-over counts as a started
// answer.
class ResponseWriter final : public http::ResponseWriter {
 public:
  // A new answer on inner; the debug-mode warning goes to out.
  void reset(http::ResponseWriter* inner, Output& out) noexcept;

  http::Fields& header() override;
  // Ignored for codes <= 0 or equal to the stored one; refused (with the
  // debug-mode warning) once the answer has started.
  void write_header(int status) override;
  platform::IoResult write(std::string_view body,
                           std::source_location caller = std::source_location::current()) override;
  http::TakeOver take_over() override;

  // Hands the stored status to the server if the answer has not started.
  void send_status_now();
  int status() const noexcept { return status_; }
  long long written() const noexcept { return written_; }
  bool started() const noexcept { return written_ != -1; }
  // Where the request's console lines go (the engine's output).
  Output& output() const noexcept { return *out_; }

 private:
  http::ResponseWriter* inner_ = nullptr;
  Output* out_ = nullptr;
  int status_ = 200;
  long long written_ = -1;
};

class Context {
 public:
  const http::Request* request = nullptr;
  ResponseWriter writer;

  // Runs the handlers after the current one, in order.
  void next();
  // No later handler of the chain is called.
  void abort() noexcept;
  bool aborted() const noexcept;

  // Records an error with the request; the request-log line lists them.
  void record_error(std::string text);
  const std::vector<std::string>& errors() const noexcept { return errors_; }

  // Status through the writer's rules; Content-Type
  // "application/json; charset=utf-8" unless one is set; the members as one
  // compact JSON object (keys sorted), written in one write. A failed write
  // is recorded and stops the chain. Blocks for the write.
  void json(int status, std::initializer_list<std::pair<std::string_view, std::string_view>> members);

  Output& output() const noexcept { return writer.output(); }

  // Engine internals: reset for a new request and pick its chain (which
  // `next` then starts).
  void reset(const http::Request& req, http::ResponseWriter& w, const Chain* chain, Output& out);
  void set_chain(const Chain* chain) noexcept { chain_ = chain; }

 private:
  // An index past any chain: a stopped chain.
  static constexpr std::ptrdiff_t abort_index = PTRDIFF_MAX / 2;

  const Chain* chain_ = nullptr;
  std::ptrdiff_t index_ = -1;
  std::vector<std::string> errors_;
};

}  // namespace engine
