/*
 * Runs the server's accept loop over an AcceptSource. Accepted sockets go straight to the serve
 * callback. Temporary failures are logged and retried after a doubling wait, and a fatal failure
 * ends the loop, returning its text.
 */
#include "http/accept_loop.h"

#include "http/limits.h"
#include "platform/error.h"

namespace http {

namespace {

constexpr std::chrono::milliseconds first_wait{5};
constexpr std::chrono::milliseconds longest_wait{1000};

}  // namespace

std::string format_wait(std::chrono::milliseconds wait) {
  const long long ms = wait.count();
  if (ms < 1000) return std::to_string(ms) + "ms";
  std::string out = std::to_string(ms / 1000);
  if (const long long frac = ms % 1000; frac != 0) {
    // Adding 1000 and dropping the first digit zero-pads the fraction to three digits: 1500 ms
    // gives 500, trimmed to 5, so "1.5s"; 1050 ms gives "1.05s".
    std::string digits = std::to_string(frac + 1000).substr(1);
    while (digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  return out + "s";
}

std::string accept_failure_text(const platform::AcceptResult& r) {
  std::string text = "accept tcp ";
  text += listen_address;
  text += ": ";
  if (r.failed_call && *r.failed_call) {
    text += r.failed_call;
    text += ": ";
  }
  text += platform::system_message(r.error.value());
  return text;
}

std::string run_accept_loop(AcceptSource& source, ErrorLog& log,
                            const std::function<void(platform::Socket, std::string peer)>& serve) {
  std::chrono::milliseconds wait{0};
  for (;;) {
    platform::AcceptResult r = source.accept();
    switch (r.outcome) {
      case platform::AcceptOutcome::accepted:
        wait = std::chrono::milliseconds{0};
        serve(std::move(r.socket), std::move(r.peer_address));
        break;
      case platform::AcceptOutcome::peer_gone:
        break;
      case platform::AcceptOutcome::temporary: {
        r.socket.close();
        // The wait starts at 5 ms and doubles with each temporary failure in a row, capped at one
        // second: 5, 10, ... 640, then 1000. An accepted connection resets it to zero.
        wait = wait.count() == 0 ? first_wait : std::min(wait * 2, longest_wait);
        log.print("http: Accept error: " + accept_failure_text(r) + "; retrying in " + format_wait(wait));
        source.sleep(wait);
        break;
      }
      case platform::AcceptOutcome::fatal:
        r.socket.close();
        return accept_failure_text(r);
    }
  }
}

}  // namespace http
