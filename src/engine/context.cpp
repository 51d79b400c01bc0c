/*
 * Holds the engine's per-request state: the writer keeps the status back until the first body
 * write or a take-over, with written_ of -1 meaning nothing has started. Context runs its chain by
 * index, and abort pushes that index past any chain so that next stops. reset must come before
 * each request.
 */
#include "engine/context.h"

#include <algorithm>
#include <string>

#include "engine/detail/json.h"
#include "engine/mode.h"

namespace engine {

void ResponseWriter::reset(http::ResponseWriter* inner, Output& out) noexcept {
  inner_ = inner;
  out_ = &out;
  status_ = 200;
  written_ = -1;
}

http::Fields& ResponseWriter::header() { return inner_->header(); }

void ResponseWriter::write_header(int status) {
  // An equal code returns before the started check, so repeating the status never warns.
  if (status <= 0 || status == status_) return;
  if (started()) {
    if (is_debug()) {
      std::string line = "[WARNING] Headers were already written. Wanted to override status code ";
      line += std::to_string(status_);
      line += " with ";
      line += std::to_string(status);
      line += '\n';
      debug_print(*out_, line);
    }
    return;
  }
  status_ = status;
}

void ResponseWriter::send_status_now() {
  if (started()) return;
  // The answer counts as started before the status is forwarded.
  written_ = 0;
  inner_->write_header(status_);
}

platform::IoResult ResponseWriter::write(std::string_view body, std::source_location caller) {
  send_status_now();
  platform::IoResult r = inner_->write(body, caller);
  // Counts what the inner writer reports, partial writes included.
  written_ += static_cast<long long>(r.bytes);
  return r;
}

http::TakeOver ResponseWriter::take_over() {
  // After a take-over, later status changes are refused and the stored status is never sent.
  if (!started()) written_ = 0;
  return inner_->take_over();
}

void Context::next() {
  if (chain_ == nullptr) return;
  const auto size = static_cast<std::ptrdiff_t>(chain_->size());
  // A handler that calls next itself runs the rest nested; for a chain of 3, handler 0's call runs
  // 1 and 2 and leaves index_ at 3, so this outer loop then stops without running any handler
  // twice.
  for (++index_; index_ < size; ++index_) (*chain_)[static_cast<std::size_t>(index_)].fn(*this);
}

void Context::abort() noexcept { index_ = abort_index; }

bool Context::aborted() const noexcept { return index_ >= abort_index; }

void Context::record_error(std::string text) { errors_.push_back(std::move(text)); }

void Context::json(int status, std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  writer.write_header(status);
  http::Fields& h = writer.header();
  // A Content-Type that a handler set earlier is kept.
  if (!h.has("Content-Type")) h.set("Content-Type", "application/json; charset=utf-8");
  const std::string body = detail::json_object(members);
  // The write is made here, so a write refused after a take-over names this
  // routine.
  const platform::IoResult r = writer.write(body);
  if (r.error) {
    record_error(r.error.message());
    abort();
  }
}

void Context::reset(const http::Request& req, http::ResponseWriter& w, const Chain* chain, Output& out) {
  request = &req;
  writer.reset(&w, out);
  chain_ = chain;
  // -1 so that the first next starts at handler 0.
  index_ = -1;
  errors_.clear();
}

}  // namespace engine
