#pragma once
// Process-wide set-up that must happen before anything else runs.

namespace platform {

// POSIX: ignores SIGPIPE (a vanished peer or reader becomes a failed write)
// and opens /dev/null on any of descriptors 0, 1 and 2 that is closed, so no
// socket can take a standard stream's number. Windows: starts Winsock 2.2;
// a failure there is not reported and makes later socket calls fail.
// Safe to call more than once, and during static initialisation: it uses
// no object of another translation unit. The engine's mode check, which
// may report and exit before main, calls it first; main calls it again.
void init_process() noexcept;

}  // namespace platform
