/*
 * Points the process's standard output and error at temporary files, so tests can see what code
 * writes at the system level. The constructor flushes stdio and redirects both streams. out_size
 * reads the live file size during the capture. finish, also run by the destructor and doing
 * nothing on a second call, restores the streams and stores each file's text.
 */
#include "support/console_capture.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace test {

// One standard stream pointed at a temporary file.
struct ConsoleCapture::Redirect {
#ifdef _WIN32
  DWORD id;
  HANDLE saved;
  HANDLE file = INVALID_HANDLE_VALUE;

  explicit Redirect(DWORD which) : id(which), saved(GetStdHandle(which)) {
    wchar_t dir[MAX_PATH + 1], name[MAX_PATH + 1];
    // If no temporary file can be made, file stays INVALID_HANDLE_VALUE and that becomes the
    // standard handle.
    if (GetTempPathW(MAX_PATH + 1, dir) != 0 && GetTempFileNameW(dir, L"cap", 0, name) != 0)
      file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    SetStdHandle(id, file);
  }
  std::size_t size() const {
    LARGE_INTEGER n{};
    return GetFileSizeEx(file, &n) ? static_cast<std::size_t>(n.QuadPart) : 0;
  }
  std::string finish() {
    SetStdHandle(id, saved);
    std::string text(size(), '\0');
    LARGE_INTEGER start{};
    DWORD got = 0;
    // Writes have moved the file pointer to the end, so it is moved back to the start before
    // reading.
    SetFilePointerEx(file, start, nullptr, FILE_BEGIN);
    if (!text.empty() && !ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &got, nullptr))
      got = 0;
    text.resize(got);
    CloseHandle(file);
    return text;
  }
#else
  int fd;
  int saved;
  // tmpfile's file is removed automatically when fclose closes it.
  std::FILE* file = std::tmpfile();

  explicit Redirect(int which) : fd(which), saved(::dup(which)) {
    if (file != nullptr) ::dup2(::fileno(file), fd);
  }
  std::size_t size() const {
    struct stat st {};
    return file != nullptr && ::fstat(::fileno(file), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
  }
  std::string finish() {
    ::dup2(saved, fd);
    ::close(saved);
    // The stream is restored before reading, so later output goes to the real stream.
    std::string text(size(), '\0');
    ssize_t got = 0;
    // pread reads from offset 0 without moving the shared file offset.
    if (!text.empty()) got = ::pread(::fileno(file), text.data(), text.size(), 0);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    if (file != nullptr) std::fclose(file);
    return text;
  }
#endif
};

ConsoleCapture::ConsoleCapture() {
  // What the C library holds back belongs to the test runner, not the capture.
  std::fflush(stdout);
  std::fflush(stderr);
#ifdef _WIN32
  out_redirect_ = std::make_unique<Redirect>(STD_OUTPUT_HANDLE);
  err_redirect_ = std::make_unique<Redirect>(STD_ERROR_HANDLE);
#else
  out_redirect_ = std::make_unique<Redirect>(STDOUT_FILENO);
  err_redirect_ = std::make_unique<Redirect>(STDERR_FILENO);
#endif
}

ConsoleCapture::~ConsoleCapture() { finish(); }

// During the capture this is the file's current size; after finish it is the length of the stored
// text.
std::size_t ConsoleCapture::out_size() const { return out_redirect_ ? out_redirect_->size() : out_.size(); }

void ConsoleCapture::finish() {
  // A null redirect means finish already ran, which makes the destructor's call harmless.
  if (out_redirect_ == nullptr) return;
  out_ = out_redirect_->finish();
  err_ = err_redirect_->finish();
  out_redirect_.reset();
  err_redirect_.reset();
}

}  // namespace test
