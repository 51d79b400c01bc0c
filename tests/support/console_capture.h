#pragma once
// Standard output and standard error into files of their own while a test
// runs, so that a test can tell which stream a console line went to and how
// much had been written at a given moment.

#include <cstddef>
#include <memory>
#include <string>

namespace test {

class ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  // The bytes written to standard output so far.
  std::size_t out_size() const;

  // Gives the streams back; out() and err() then hold what was written.
  void finish();
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  struct Redirect;
  std::unique_ptr<Redirect> out_redirect_, err_redirect_;
  std::string out_, err_;
};

}  // namespace test
