/*
 * Provides the two default middleware and the request-log line. The logger times the rest of the
 * chain around its call to next, then writes one line to the output stream and lists the context's
 * errors under it. The recovery catches anything thrown further down the chain and writes a report
 * to the error stream. A broken connection only records the error and aborts; any other failure
 * answers 500.
 */
#include "engine/detail/middleware.h"

#include <exception>
#include <mutex>

#include "engine/detail/client_address.h"
#include "engine/detail/colour.h"
#include "engine/detail/latency.h"
#include "engine/detail/quote.h"
#include "engine/detail/report.h"
#include "engine/detail/utf8.h"
#include "engine/mode.h"
#include "platform/stacktrace.h"

namespace engine::detail {

namespace {

platform::LocalTime local_now() { return platform::to_local(std::chrono::system_clock::now()); }

void recover(Context& c, const std::exception_ptr& failure) {
  // A broken connection gets its own report form, no stack listing and no 500 answer. Every form
  // except release includes the request dump.
  const bool broken = is_broken_connection(failure);
  const std::string text = failure_text(failure);
  const ReportForm form =
      broken ? ReportForm::broken_connection : (is_debug() ? ReportForm::debug : ReportForm::release);
  std::string dump;
  if (form != ReportForm::release) dump = request_dump(*c.request);
  std::string stack;
  if (!broken) append_stack_listing(stack, platform::current_exception_trace());
  const std::string report = failure_report(form, local_now(), text, dump, stack);
  {
    // The report writer's own lock, besides the console's.
    static std::mutex report_lock;
    std::lock_guard<std::mutex> hold(report_lock);
    c.output().write(platform::StreamId::err, report);
  }
  if (broken) {
    c.record_error(text);
    c.abort();
    return;
  }
  c.writer.write_header(500);
  c.writer.send_status_now();
  c.abort();
}

}  // namespace

bool colour_switch(const std::optional<std::string>& term, bool stdout_terminal) noexcept {
  // Colour is on only when stdout is a terminal and TERM is not "dumb". An unset TERM on a
  // terminal turns colour on.
  return !(term && *term == "dumb") && stdout_terminal;
}

std::string request_log_line(const LogEntry& e) {
  std::string_view status_on, method_on, off;
  // Without colour the three codes stay empty, so the line carries no escape sequences.
  if (e.colour) {
    status_on = status_colour(e.status);
    method_on = method_colour(e.method);
    off = reset_colour;
  }
  std::string out;
  out.reserve(96 + e.path.size());
  out += log_tag;
  platform::append_date_time(out, e.time, " - ");
  out += " |";
  out += status_on;
  out += ' ';
  // Status is right-aligned to 3, latency to 13 and client to 15, and method is left-aligned to 7.
  // For example, a 350ns latency becomes 8 blanks then "350ns".
  append_pad_left(out, std::to_string(e.status), 3);
  out += ' ';
  out += off;
  out += "| ";
  append_pad_left(out, latency_text(e.latency), 13);
  out += " | ";
  append_pad_left(out, e.client, 15);
  out += " |";
  out += method_on;
  out += ' ';
  append_pad_right(out, e.method, 7);
  out += ' ';
  out += off;
  out += ' ';
  append_quoted(out, e.path);
  out += '\n';
  if (e.errors != nullptr) {
    for (std::size_t i = 0; i < e.errors->size(); ++i) {
      out += "Error #";
      // Numbering is two digits below ten: the first error prints as "Error #01" and the tenth as
      // "Error #10".
      if (i + 1 < 10) out += '0';
      out += std::to_string(i + 1);
      out += ": ";
      out += (*e.errors)[i];
      out += '\n';
    }
  }
  return out;
}

NamedHandler request_logger(bool colour) {
  return {"engine.logger", [colour](Context& c) {
            const auto start = std::chrono::steady_clock::now();
            // Taken before the chain runs, which could change the request.
            std::string path = c.request->path;
            if (!c.request->raw_query.empty()) {
              path += '?';
              path += c.request->raw_query;
            }
            // Status and latency are read after the rest of the chain returns, so they cover the
            // recovery and the route handlers.
            c.next();
            const auto end = std::chrono::steady_clock::now();
            LogEntry e;
            e.time = local_now();
            e.latency = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start);
            e.status = c.writer.status();
            const std::string client = client_address(c.request->remote_addr);
            e.client = client;
            e.method = c.request->method;
            e.path = path;
            e.errors = &c.errors();
            e.colour = colour;
            c.output().write(platform::StreamId::out, request_log_line(e));
          }};
}

NamedHandler failure_recovery() {
  return {"engine.recovery", [](Context& c) {
            // catch (...) takes any thrown value, not only std::exception.
            try {
              c.next();
            } catch (...) {
              recover(c, std::current_exception());
            }
          }};
}

}  // namespace engine::detail
