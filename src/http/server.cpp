/*
 * Binds the listener, then hands each accepted socket to a new thread that serves it, while the
 * accept loop itself stays on the calling thread. ListenerSource and SystemThreads put the real
 * system behind the AcceptSource and ThreadStarter seams, and run wires them to the standard error
 * log.
 */
#include "http/server.h"

#include "http/connection.h"
#include "http/limits.h"
#include "platform/error.h"
#include "platform/socket.h"
#include "platform/thread.h"

namespace http {

namespace {

class ListenerSource final : public AcceptSource {
 public:
  explicit ListenerSource(platform::Socket& listener) : listener_(listener) {}
  platform::AcceptResult accept() override { return platform::accept_connection(listener_); }
  void sleep(std::chrono::milliseconds wait) override {
    platform::sleep_ms(static_cast<unsigned>(wait.count()));
  }

 private:
  platform::Socket& listener_;
};

class SystemThreads final : public ThreadStarter {
 public:
  bool start(std::function<void()> fn) noexcept override {
    // Every connection thread gets the same fixed stack size, platform::connection_stack_size.
    return platform::start_thread(platform::connection_stack_size, std::move(fn));
  }
};

}  // namespace

std::string serve_connections(AcceptSource& source, ThreadStarter& threads, Handler& handler, ErrorLog& log) {
  return run_accept_loop(source, log, [&threads, &handler, &log](platform::Socket s, std::string peer) {
    platform::apply_connection_options(s);
    // A raw pointer rather than a unique_ptr, because the lambda given to start must be copyable
    // to fit in std::function. Ownership passes to serve_connection on the new thread, or to the
    // delete below when no thread starts.
    platform::Stream* stream = nullptr;
    try {
      stream = platform::make_socket_stream(std::move(s), std::move(peer)).release();
    } catch (...) {
      return;  // no memory for the stream: the socket is already closed
    }
    const bool started = threads.start([stream, &handler, &log] {
      serve_connection(std::unique_ptr<platform::Stream>(stream), handler, log);
    });
    if (!started) delete stream;  // closes the connection; the server goes on
  });
}

std::string run(Handler& handler) {
  platform::ListenResult l = platform::listen_tcp4(listen_ip, listen_port);
  if (l.error) {
    std::string text = "listen tcp ";
    text += listen_address;
    text += ": ";
    text += l.failed_call;
    text += ": ";
    return text + platform::system_message(l.error.value());
  }
  ListenerSource source(l.socket);
  SystemThreads threads;
  std::string failure = serve_connections(source, threads, handler, standard_error_log());
  // Reached only after the accept loop has given up; the listener is closed before the failure
  // text goes back to the caller.
  l.socket.close();
  return failure;
}

}  // namespace http
