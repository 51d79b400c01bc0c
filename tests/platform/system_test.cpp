// Console, environment, system messages, threads and process set-up.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/error.h"
#include "platform/process.h"
#include "platform/thread.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#endif

namespace {

// A null value removes the variable. On Windows each char is widened to one wchar_t, which keeps
// only ASCII text intact.
void set_env(const char* name, const char* value) {
#ifdef _WIN32
  std::wstring n(name, name + std::strlen(name));
  std::wstring v;
  if (value) v.assign(value, value + std::strlen(value));  // ASCII values only
  SetEnvironmentVariableW(n.c_str(), value ? v.c_str() : nullptr);
#else
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
#endif
}

// get_env must keep three states apart: unset gives nullopt, set to nothing gives an empty string,
// and a set value keeps its trailing space.
TEST(Environment, UnsetEmptyAndSetDiffer) {
  set_env("MAC_SERVICE_PLATFORM_TEST", nullptr);
  EXPECT_EQ(platform::get_env("MAC_SERVICE_PLATFORM_TEST"), std::nullopt);
  set_env("MAC_SERVICE_PLATFORM_TEST", "");
  EXPECT_EQ(platform::get_env("MAC_SERVICE_PLATFORM_TEST"), std::optional<std::string>(""));
  set_env("MAC_SERVICE_PLATFORM_TEST", "release ");
  EXPECT_EQ(platform::get_env("MAC_SERVICE_PLATFORM_TEST"), std::optional<std::string>("release "));
  const std::string long_value(5000, 'v');  // beyond a first small buffer
  set_env("MAC_SERVICE_PLATFORM_TEST", long_value.c_str());
  EXPECT_EQ(platform::get_env("MAC_SERVICE_PLATFORM_TEST"), std::optional<std::string>(long_value));
#ifdef _WIN32
  // The Windows environment ignores case in names, so the lower-case name finds the same variable.
  EXPECT_EQ(platform::get_env("mac_service_platform_test"), std::optional<std::string>(long_value));
  // A value set straight through the wide API must come back converted to the UTF-8 bytes on the
  // next line.
  SetEnvironmentVariableW(L"MAC_SERVICE_PLATFORM_TEST", L"\u4ED3\u50A8");
  EXPECT_EQ(platform::get_env("MAC_SERVICE_PLATFORM_TEST"),
            std::optional<std::string>("\xE4\xBB\x93\xE5\x82\xA8"));
#endif
  // Removed again so the variable does not reach later tests in this process.
  set_env("MAC_SERVICE_PLATFORM_TEST", nullptr);
}

// The C library's zone, which to_local follows; TZ goes through the C
// library's own environment, which is the one its zone set-up reads.
void set_time_zone(const char* tz) {
#ifdef _WIN32
  // _putenv_s with an empty value removes TZ, which is how an unset zone is put back; _tzset then
  // rereads it.
  _putenv_s("TZ", tz ? tz : "");
  _tzset();
#else
  if (tz) {
    ::setenv("TZ", tz, 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
#endif
}

TEST(Clock, LocalTimeOnTheTwentyFourHourClock) {
  // Copied at once, because later setenv calls may overwrite the text that getenv pointed to.
  const char* saved = std::getenv("TZ");
  const std::string saved_tz = saved ? saved : "";
  // Five and a half hours east of UTC, no summer time: local and UTC differ
  // in the hour, the minute and, near midnight, the day.
  set_time_zone("XST-5:30");
  // Traced: 1740767400 is 2025/02/28 18:30:00 UTC, and adding 5:30 reaches midnight of March 1,
  // because 2025 has no February 29.
  const struct {
    std::int64_t utc;  // seconds since 1970
    const char* local;
  } cases[] = {
      {1704144845, "2024/01/02 - 03:04:05"},  // UTC 2024/01/01 21:34:05
      {1740767400, "2025/03/01 - 00:00:00"},  // UTC 2025/02/28 18:30:00
      {1752042607, "2025/07/09 - 12:00:07"},
      {1735669799, "2024/12/31 - 23:59:59"},
  };
  for (const auto& c : cases) {
    std::string text;
    platform::append_date_time(
        text, platform::to_local(std::chrono::system_clock::time_point(std::chrono::seconds(c.utc))), " - ");
    EXPECT_EQ(text, c.local) << c.utc;
  }
  // A null saved pointer means TZ was unset, so it is removed rather than set to an empty string.
  set_time_zone(saved ? saved_tz.c_str() : nullptr);
}

TEST(SystemMessage, IsTheSystemTextWithoutTrailingBreaks) {
#ifdef _WIN32
  const int known = ERROR_ACCESS_DENIED;
#else
  const int known = EACCES;
#endif
  // Each platform's access-denied code; the text must arrive without the line breaks the system
  // ends it with.
  const std::string text = platform::system_message(known);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.back(), '\r');
  EXPECT_EQ(platform::os_error(known).message(), text);
  // The wrapped code must compare equal to the portable permission_denied condition.
  EXPECT_EQ(platform::os_error(known), std::errc::permission_denied);
#ifdef _WIN32
  // A code the system has no text for.
  EXPECT_EQ(platform::system_message(0x2FFFFFFF), "winapi error #805306367");
  // A code with no system text is printed in decimal as an unsigned 32-bit value, so -1 appears as
  // 4294967295.
  EXPECT_EQ(platform::system_message(-1), "winapi error #4294967295");
#else
  EXPECT_EQ(text, "Permission denied");
#endif
}

TEST(Thread, RunsDetachedWithTheGivenStack) {
  std::promise<std::thread::id> ran;
  auto done = ran.get_future();
  // The callable runs on a new thread with the requested stack size, and nothing joins it.
  ASSERT_TRUE(platform::start_thread(platform::connection_stack_size, [&] {
    // Both ends of a 128 KiB local are written, so the body really uses that much of the thread's
    // stack.
    char use_the_stack[128 * 1024];
    use_the_stack[0] = 1;
    use_the_stack[sizeof use_the_stack - 1] = use_the_stack[0];
    ran.set_value(std::this_thread::get_id());
  }));
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // A different id shows the body did not run inline on the calling thread.
  EXPECT_NE(done.get(), std::this_thread::get_id());
}

#ifdef _WIN32
// Standard output replaced by a pipe of the given name (an anonymous pipe
// when empty) while stdout_is_terminal looks at it.
bool terminal_with_pipe(const wchar_t* name) {
  HANDLE server = INVALID_HANDLE_VALUE, client = INVALID_HANDLE_VALUE;
  if (name == nullptr) {
    // Returning true on failure makes the caller's EXPECT_FALSE fail instead of passing without a
    // pipe.
    if (!CreatePipe(&server, &client, nullptr, 0)) return true;
  } else {
    server = CreateNamedPipeW(name, PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
    client = CreateFileW(name, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  EXPECT_NE(server, INVALID_HANDLE_VALUE);
  EXPECT_NE(client, INVALID_HANDLE_VALUE);
  // The handle is swapped only around the one check and restored before either pipe end is closed.
  const HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, client);
  const bool terminal = platform::stdout_is_terminal();
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
  CloseHandle(client);
  CloseHandle(server);
  return terminal;
}

TEST(Terminal, MsysPtyPipeCountsAndOtherPipesDoNot) {
  EXPECT_FALSE(terminal_with_pipe(nullptr));
  EXPECT_FALSE(terminal_with_pipe(L"\\\\.\\pipe\\mac-service-test-pipe"));
  // Pipes named in the MSYS or Cygwin pseudo-terminal form count as a terminal; the plain named
  // pipe above does not.
  EXPECT_TRUE(terminal_with_pipe(L"\\\\.\\pipe\\msys-1888ae32e00d56aa-pty0-to-master"));
  EXPECT_TRUE(terminal_with_pipe(L"\\\\.\\pipe\\cygwin-e022582115c10879-pty3-from-master"));
}
#else
TEST(Terminal, PipeIsNotATerminalButAPtyIs) {
  const int saved = ::dup(STDOUT_FILENO);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::dup2(pipe_fds[1], STDOUT_FILENO);
  EXPECT_FALSE(platform::stdout_is_terminal());
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);

  // The pseudo-terminal's slave side, opened by its ptsname after grantpt and unlockpt, becomes
  // standard output.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int pty = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(pty, 0);
  ::dup2(pty, STDOUT_FILENO);
  EXPECT_TRUE(platform::stdout_is_terminal());
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(pty);
  ::close(master);
}
#endif

// Standard error into a pipe while the test runs; what arrives is collected.
class CaptureStderr {
 public:
  CaptureStderr() {
#ifdef _WIN32
    HANDLE write_end;
    CreatePipe(&read_, &write_end, nullptr, 0);
    saved_ = GetStdHandle(STD_ERROR_HANDLE);
    SetStdHandle(STD_ERROR_HANDLE, write_end);
    write_ = write_end;
#else
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read_ = fds[0];
    // After fds[1] is closed, STDERR_FILENO holds the only write end, so restoring it later gives
    // the reader end of file.
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[1]);
#endif
    // The reader drains the pipe as data arrives, so writers of lines larger than a pipe's buffer
    // never block.
    reader_ = std::thread([this] {
      char buf[65536];
#ifdef _WIN32
      for (DWORD n; ReadFile(read_, buf, sizeof buf, &n, nullptr) && n > 0;) text_.append(buf, n);
#else
      for (ssize_t n; (n = ::read(read_, buf, sizeof buf)) > 0;)
        text_.append(buf, static_cast<std::size_t>(n));
#endif
    });
  }
  // Ends the capture and gives what arrived.
  std::string finish() {
#ifdef _WIN32
    // Restoring the handle and closing the only write end ends the reader's ReadFile loop; joining
    // before that would wait forever.
    SetStdHandle(STD_ERROR_HANDLE, saved_);
    CloseHandle(write_);
    reader_.join();
    CloseHandle(read_);
#else
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    // The dup2 above dropped the last write end, so the reader sees end of file and the join
    // returns.
    reader_.join();
    ::close(read_);
#endif
    return text_;
  }

 private:
#ifdef _WIN32
  HANDLE read_ = nullptr, write_ = nullptr, saved_ = nullptr;
#else
  int read_ = -1, saved_ = -1;
#endif
  std::thread reader_;
  std::string text_;
};

// Lines written at once from many threads arrive whole: long ones, which a
// pipe takes in several writes, and short ones, which may go out beside
// each other but never inside a long one.
TEST(Console, LinesOfManyThreadsNeverMix) {
  CaptureStderr capture;
  constexpr int threads = 8, lines = 50;
  // Letters at an even offset from 'a' write 100000-char lines; the others write 100-char lines.
  auto length = [](char c) -> std::size_t { return (c - 'a') % 2 == 0 ? 100000 : 100; };
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([t, length] {
      const char c = static_cast<char>('a' + t);
      const std::string line = std::string(length(c), c) + "\n";
      for (int i = 0; i < lines; ++i) platform::console_write(platform::StreamId::err, line);
    });
  }
  for (auto& w : writers) w.join();
  const std::string captured = capture.finish();
  std::map<char, int> count;
  std::size_t start = 0;
  // Each line must be one letter repeated to its letter's length; any interleaving breaks either
  // the length or the run.
  while (start < captured.size()) {
    const std::size_t end = captured.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string_view line(captured.data() + start, end - start);
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.size(), length(line[0]));
    ASSERT_EQ(line.find_first_not_of(line[0]), std::string_view::npos);
    ++count[line[0]];
    start = end + 1;
  }
  // Eight letters, each seen exactly 50 times, so no line was lost or split.
  EXPECT_EQ(count.size(), static_cast<std::size_t>(threads));
  for (const auto& [c, n] : count) EXPECT_EQ(n, lines) << c;
}

#ifndef _WIN32
TEST(Console, ClosedStreamLosesTheTextQuietly) {
  // The threadsafe style re-runs the test binary for the child, which stays correct while other
  // threads already exist in this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::close(STDOUT_FILENO);
        platform::console_write(platform::StreamId::out, "lost\n");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Process, ClosedStandardDescriptorsGetNullAndSigpipeIsIgnored) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child closes descriptors 0 and 2. The two init_process calls must leave all three open and
  // SIGPIPE ignored, and the exit code carries the verdict.
  EXPECT_EXIT(
      {
        ::close(0);
        ::close(2);
        platform::init_process();
        platform::init_process();
        bool ok = ::fcntl(0, F_GETFD) != -1 && ::fcntl(1, F_GETFD) != -1 && ::fcntl(2, F_GETFD) != -1;
        ok = ok && ::write(2, "x", 1) == 1;  // /dev/null takes it
        struct sigaction sa {};
        ::sigaction(SIGPIPE, nullptr, &sa);
        ok = ok && sa.sa_handler == SIG_IGN;
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
