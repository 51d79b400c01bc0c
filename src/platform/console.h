#pragma once
// Console lines. Every line of the program goes through console_write, so
// lines of different threads never mix on one stream.

#include <string_view>

namespace platform {

enum class StreamId { out, err };

// Writes the whole text with one write under the stream's lock, unbuffered.
// On a Windows console the UTF-8 text is shown through WriteConsoleW; every
// other stream gets the bytes unchanged. Failures (a missing or closed
// stream) lose the text and are otherwise ignored.
void console_write(StreamId stream, std::string_view text) noexcept;

// Whether standard output is a terminal: isatty on POSIX; on Windows a
// console, or an MSYS/Cygwin pty pipe. Asked once, when the engine is built.
bool stdout_is_terminal() noexcept;

}  // namespace platform
