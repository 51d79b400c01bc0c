#pragma once
// The failure recovery's report: pure functions over the request and the
// caught failure.

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"
#include "platform/clock.h"
#include "platform/stacktrace.h"

namespace engine::detail {

// "GET /x HTTP/1.1\r\nHost: h\r\n", the other headers by name, "\r\n";
// Authorization, Proxy-Authorization and Cookie shown as "Name: *".
std::string request_dump(const http::Request& request);

// One "%s:%d (0x%x)\n" entry per frame, plus "\t%s: %s\n" when the frame's
// source file can be read. A frame without a known file shows its function
// (or "?") in the file's place and line 0.
void append_stack_listing(std::string& out, const std::vector<platform::StackFrame>& frames);

// "pkg/sub.Type.method" -> "Type.method": after the last "/", then after
// the first ".". A name without either is kept.
std::string_view short_function_name(std::string_view name) noexcept;

// The text a caught failure carries: what() of a std::exception, else a
// text of our own.
std::string failure_text(const std::exception_ptr& failure);

// Whether the failure is a network-operation error whose system-call text,
// in lower case, holds "broken pipe" or "connection reset by peer".
bool is_broken_connection(const std::exception_ptr& failure);

enum class ReportForm { broken_connection, debug, release };

// The whole report as written to standard error: "\n\n" ESC "[31m", the
// date and time, the message of the form, the reset and a line feed.
std::string failure_report(ReportForm form, const platform::LocalTime& now, std::string_view failure,
                           std::string_view dump, std::string_view stack);

}  // namespace engine::detail
