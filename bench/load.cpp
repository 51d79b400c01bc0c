// mac-bench: measures the real service against a baseline that does the bare
// job, with the same load modes, and prints each figure as a ratio to the
// baseline's. Run it in a network namespace of its own (run.sh does).

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "baseline.h"
#include "wire.h"

// Declared for spawn_service, which copies the parent's environment from it.
extern char** environ;

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration;

// A time point seconds after t.
Clock::time_point after(Clock::time_point t, double seconds) {
  // Converts the seconds to the clock's own tick, so fractional slices such as 0.3 s keep their
  // precision.
  return t + std::chrono::duration_cast<Clock::duration>(duration<double>(seconds));
}

// spawn_service passes the service no port, so every client here connects to it on 8888; the
// baseline is told its port, 8889. run_alloc, profile and the timed run each start a service on
// this same port, so they must not overlap.
constexpr std::uint16_t service_port = 8888;
constexpr std::uint16_t baseline_port = 8889;

// Defaults for a full run; main sets shorter ones for --smoke and then applies explicit options
// over them.
struct Settings {
  std::string service;
  std::string alloc_lib;
  std::string out_dir;
  bool keep_out = false;
  bool verbose = false;   // each slice's rates on standard error
  std::string only;       // one mode against the service alone, for profiling
  std::string perf_file;  // with only: perf record -g of the service into it
  double seconds = 0.3;   // per slice
  int rounds = 10;        // slices per side and mode
  int concurrency = 64;
  // Connections held open together in the idle mode; main lowers this when the descriptor limit is
  // too small.
  int idle = 10000;
  // The messages after the first that run_alloc sends on its one connection.
  int alloc_messages = 2000;
};

// Exits with status 1 at once, for any failure that leaves a figure unmeasured.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "mac-bench: %s\n", what.c_str());
  std::exit(1);
}

// --- the servers under test ------------------------------------------------

struct Server {
  // A pid of -1 marks that no process is running; stop ignores any pid <= 0.
  pid_t pid = -1;
  std::uint16_t port = 0;
};

// Starts path with the environment plus extra (NAME=value entries) and
// standard output and error in log. Does not wait for readiness.
pid_t spawn_service(const std::string& path, const std::vector<std::string>& extra, const std::string& log) {
  // Each inherited variable whose name, up to and including '=', matches an entry of extra is
  // dropped before extra is appended, so extra wins: an inherited LD_PRELOAD=a with an extra
  // LD_PRELOAD=b leaves only b.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view v(*e);
    bool replaced = false;
    for (const auto& x : extra)
      if (v.substr(0, v.find('=') + 1) == std::string_view(x).substr(0, x.find('=') + 1)) replaced = true;
    if (!replaced) env.emplace_back(v);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  std::vector<char*> envp;
  // envp points into env's strings, which stay alive through execve.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = path;
  char* argv[] = {arg0.data(), nullptr};
  // The log is close-on-exec, but dup2 clears that flag on descriptors 1 and 2, so the exec'd
  // program keeps only those two.
  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) die("cannot open " + log);
  pid_t pid = ::fork();
  if (pid < 0) die("fork failed");
  // In the child, _exit(127) runs only if execve fails, and it skips the atexit handlers and stdio
  // buffers copied from the parent.
  if (pid == 0) {
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::execve(path.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(fd);
  return pid;
}

pid_t spawn_baseline(std::uint16_t port, const std::string& log) {
  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) die("cannot open " + log);
  // Flushing first keeps buffered output from being written twice, once by each process.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) die("fork failed");
  // The child runs the baseline in this forked copy of the program. run_baseline_server returns
  // only when its listener fails, and its status becomes the exit code.
  if (pid == 0) {
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::_exit(run_baseline_server(port));
  }
  ::close(fd);
  return pid;
}

// Polls every 20 ms for up to 10 s. A child reaped by waitpid means the program died early, and
// any successful connection counts as ready.
void wait_ready(const Server& s, const char* name) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    int status;
    if (::waitpid(s.pid, &status, WNOHANG) == s.pid) die(std::string(name) + " exited before it listened");
    int fd = connect_loopback(s.port);
    if (fd >= 0) {
      ::close(fd);
      // Let the server finish with the probe before anything is counted.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  die(std::string(name) + " did not listen within 10 s");
}

// After SIGTERM it polls every 10 ms; past 3 s it sends SIGKILL and reaps with a blocking wait.
// Setting pid to -1 makes a second stop of the same server do nothing.
void stop(Server& s) {
  if (s.pid <= 0) return;
  // SIGTERM first, so that a wrapper (strace, perf) can finish its output.
  ::kill(s.pid, SIGTERM);
  const auto deadline = after(Clock::now(), 3);
  while (::waitpid(s.pid, nullptr, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      ::kill(s.pid, SIGKILL);
      ::waitpid(s.pid, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  s.pid = -1;
}

// A field of /proc/<pid>/status in its unit (kB for VmRSS); -1 when absent.
long proc_status(pid_t pid, const char* field) {
  // An unreadable file, for instance that of an exited process, reads as no lines and so gives -1.
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  // The name must be followed directly by ':'. atol skips the blanks after the colon and stops at
  // " kB", so "VmRSS:\t 5120 kB" gives 5120.
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
      return std::atol(line.c_str() + n + 1);
  return -1;
}

// The process's CPU time so far, user and system, in microseconds (ended
// threads included).
double cpu_us(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may itself hold spaces or ')', so fields are counted from the
  // last ')'; the text after ") " starts at field 3.
  auto paren = stat.rfind(')');
  if (paren == std::string::npos) return 0;
  std::istringstream fields(stat.substr(paren + 2));
  std::string f;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i)
    if (i == 14 || i == 15) ticks += std::stod(f);
  // Converts ticks to microseconds: 250 ticks at 100 per second are 2.5e6 us. A missing file gives
  // 0.
  return ticks * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// --- load modes ------------------------------------------------------------

struct Figures {
  double rate = 0;  // per second
  double p50_us = 0;
  double p99_us = 0;
  double cpu_us = 0;  // the server's CPU time per operation
};

// One slice of a rate mode: how many operations in how long, with each
// operation's latency appended to the side's pool.
struct Slice {
  std::size_t count = 0;
  double seconds = 0;
  // Operations per second of the slice's wall time.
  double rate() const { return static_cast<double>(count) / seconds; }
};

double percentile_us(std::vector<std::uint32_t>& ns, double q) {
  if (ns.empty()) return 0;
  // Takes the lower nearest rank, floor(q * (n - 1)): with 1001 samples, q 0.99 picks index 990.
  // nth_element reorders ns in place, which is why ns is taken by non-const reference.
  auto k = static_cast<std::size_t>(q * static_cast<double>(ns.size() - 1));
  std::nth_element(ns.begin(), ns.begin() + static_cast<long>(k), ns.end());
  return ns[k] / 1000.0;
}

std::uint32_t ns_since(Clock::time_point t0, Clock::time_point t1) {
  // Clamped to UINT32_MAX nanoseconds, about 4.29 s, so one stalled operation cannot wrap around.
  return static_cast<std::uint32_t>(std::min<std::int64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count(), UINT32_MAX));
}

// One connection's exchanges until the deadline; false on any failure.
bool exchange_until(Client& c, Clock::time_point deadline, std::vector<std::uint32_t>& ns) {
  // The deadline is checked only before an exchange, so the last exchange may finish after it.
  // Only exchange() itself is timed, and a negative result counts as failure.
  for (;;) {
    auto t0 = Clock::now();
    if (t0 >= deadline) return true;
    if (c.exchange() < 0) return false;
    ns.push_back(ns_since(t0, Clock::now()));
  }
}

// Opens one connection per slice, and its 100 warm-up exchanges are not timed. The count is the
// growth of ns, because ns pools the latencies of every slice of this side.
Slice run_rtt(std::uint16_t port, double seconds, std::vector<std::uint32_t>& ns) {
  Client c;
  if (!c.open(port)) die("rtt: the upgrade failed on port " + std::to_string(port));
  for (int i = 0; i < 100; ++i)
    if (c.exchange() < 0) die("rtt: warm-up exchange failed");
  const std::size_t before = ns.size();
  auto t0 = Clock::now();
  if (!exchange_until(c, after(t0, seconds), ns)) die("rtt: exchange failed");
  Slice sl{ns.size() - before, duration<double>(Clock::now() - t0).count()};
  if (!c.finish()) die("rtt: the server did not close cleanly");
  return sl;
}

Slice run_conc(std::uint16_t port, double seconds, int n, std::vector<std::uint32_t>& pool) {
  std::vector<std::vector<std::uint32_t>> per(static_cast<std::size_t>(n));
  std::vector<std::thread> threads;
  std::atomic<bool> failed{false};
  Clock::time_point start;
  // Has n + 1 parties: every worker and this thread. The first phase waits until all connections
  // are open and warm. This thread then sets start, and the second phase publishes it, so no
  // worker reads start before it is written.
  std::barrier sync(n + 1);
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      Client c;
      bool ok = c.open(port);
      // A worker whose open or warm-up failed still arrives at both barrier phases, so the others
      // are not left waiting; its failure is reported after the joins.
      for (int k = 0; ok && k < 20; ++k) ok = c.exchange() >= 0;
      sync.arrive_and_wait();  // all connected and warm
      sync.arrive_and_wait();  // start is set
      auto& ns = per[static_cast<std::size_t>(i)];
      // Reserves room for 16384 samples, so growing the vector rarely interrupts the timed loop.
      ns.reserve(1 << 14);
      if (ok) ok = exchange_until(c, after(start, seconds), ns);
      if (!ok || !c.finish()) failed = true;
    });
  }
  sync.arrive_and_wait();
  start = Clock::now();
  sync.arrive_and_wait();
  for (auto& t : threads) t.join();
  // Measured after the joins, so the slice time includes every connection's finish.
  double took = duration<double>(Clock::now() - start).count();
  if (failed) die("conc: a connection failed");
  std::size_t count = 0;
  // Per-thread vectors need no locking during the slice; they are merged into the side's pool
  // afterwards.
  for (auto& v : per) {
    pool.insert(pool.end(), v.begin(), v.end());
    count += v.size();
  }
  return {count, took};
}

// Each operation is a whole connection, timed together: upgrade, one exchange and a clean finish.
Slice run_handshake(std::uint16_t port, double seconds, std::vector<std::uint32_t>& ns) {
  const std::size_t before = ns.size();
  auto t0 = Clock::now();
  const auto deadline = after(t0, seconds);
  for (;;) {
    auto a = Clock::now();
    if (a >= deadline) break;
    Client c;
    if (!c.open(port) || c.exchange() < 0 || !c.finish()) die("handshake: a connection failed");
    ns.push_back(ns_since(a, Clock::now()));
  }
  return {ns.size() - before, duration<double>(Clock::now() - t0).count()};
}

struct IdleFigures {
  double upgraded_kib = 0;       // per connection, upgraded and held
  double after_message_kib = 0;  // the same connections after one message each
  long threads = 0;              // the server's threads with them open
};

// Waits until the server's thread count reaches at least (rising) or at most
// (falling) the wanted count, or the time is up.
void wait_threads(pid_t pid, long want, bool rising, double seconds) {
  const auto deadline = after(Clock::now(), seconds);
  while (Clock::now() < deadline) {
    long t = proc_status(pid, "Threads");
    if (rising ? t >= want : t <= want) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Reads VmRSS (kB) three times: before opening n connections, after they are upgraded and have
// settled, and after one exchange on each. Per-connection figures divide the growth by n: with
// rss0 100000, rss1 120000 and n 10000, upgraded_kib is 2.0.
IdleFigures run_idle(const Server& s, int n) {
  const long threads0 = proc_status(s.pid, "Threads");
  const long rss0 = proc_status(s.pid, "VmRSS");
  std::vector<Client> clients(static_cast<std::size_t>(n));
  for (auto& c : clients)
    if (!c.open(s.port)) die("idle: an upgrade failed (descriptor or thread limit?)");
  // Waits up to 5 s for one extra thread per connection; for a server that adds no threads, the
  // wait simply runs out.
  wait_threads(s.pid, threads0 + n, true, 5);
  // The 300 ms pauses give the server time to finish its handling before RSS is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  IdleFigures f;
  f.threads = proc_status(s.pid, "Threads");
  const long rss1 = proc_status(s.pid, "VmRSS");
  for (auto& c : clients)
    if (c.exchange() < 0) die("idle: an exchange failed");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long rss2 = proc_status(s.pid, "VmRSS");
  for (auto& c : clients) c.close();
  // Waits up to 30 s for the thread count to come back to within two of where it started, so the
  // next measurement does not meet leftover threads.
  wait_threads(s.pid, threads0 + 2, false, 30);
  f.upgraded_kib = static_cast<double>(rss1 - rss0) / n;
  f.after_message_kib = static_cast<double>(rss2 - rss0) / n;
  return f;
}

// Microseconds for one adapter listing alone, as the baseline makes it.
double listing_us(double seconds) {
  std::string list;
  long count = 0;
  auto t0 = Clock::now();
  const auto deadline = after(t0, seconds);
  while (Clock::now() < deadline) {
    for (int i = 0; i < 100; ++i) {
      list.clear();
      if (!dump_mac_list(list)) die("listing: the rtnetlink dump failed");
    }
    count += 100;
  }
  return duration<double>(Clock::now() - t0).count() * 1e6 / static_cast<double>(count);
}

struct AllocFigures {
  double per_message = 0;
  long first_message = 0;
  long per_connection = 0;  // upgrade and close, messages excluded
};

// A sequentially consistent load, so each read sees the increments the service has made through
// the shared mapping up to then.
std::uint64_t read_counter(const volatile std::uint64_t* c) { return __atomic_load_n(c, __ATOMIC_SEQ_CST); }

std::optional<AllocFigures> run_alloc(const Settings& st) {
  // With no preload library there are no allocation figures, and the report shows n/a.
  if (st.alloc_lib.empty() || !std::filesystem::exists(st.alloc_lib)) return std::nullopt;
  const std::string file = st.out_dir + "/alloc-counter";
  {
    std::ofstream out(file, std::ios::binary);
    std::uint64_t zero = 0;
    out.write(reinterpret_cast<const char*>(&zero), sizeof zero);
  }
  int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  // A failed open leaves fd at -1; the mmap then fails, which ends the run below.
  void* p = ::mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (p == MAP_FAILED) die("cannot map the allocation counter");
  auto* counter = static_cast<const volatile std::uint64_t*>(p);
  // Starts a separate instance of the service with the counting library preloaded; it is stopped
  // before the timed instance starts on the same port.
  Server s{spawn_service(st.service,
                         {"MAC_SERVICE_MODE=release", "TERM=dumb", "LD_PRELOAD=" + st.alloc_lib,
                          "MAC_BENCH_ALLOC_FILE=" + file},
                         st.out_dir + "/service-alloc.log"),
           service_port};
  wait_ready(s, "the service");
  auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };
  AllocFigures f;
  Client c;
  // Takes five snapshots: c0 before the upgrade, c1 after it, c2 after the first message, c3 after
  // alloc_messages more, and c4 after the close has settled. With c0 100, c1 130, c2 140, c3 2140
  // over 2000 messages, and c4 2150, the figures are 10 for the first message, 1.0 per message and
  // 40 per connection.
  const auto c0 = read_counter(counter);
  if (!c.open(s.port)) die("alloc: the upgrade failed");
  const auto c1 = read_counter(counter);
  if (c.exchange() < 0) die("alloc: exchange failed");
  const auto c2 = read_counter(counter);
  for (int i = 0; i < st.alloc_messages; ++i)
    if (c.exchange() < 0) die("alloc: exchange failed");
  const auto c3 = read_counter(counter);
  if (!c.finish()) die("alloc: the server did not close cleanly");
  settle();
  const auto c4 = read_counter(counter);
  stop(s);
  ::munmap(p, sizeof(std::uint64_t));
  // A count of 0 after a whole connection means the library was not loaded or did not map the
  // file.
  if (c4 == 0) return std::nullopt;  // the preload did not take
  f.first_message = static_cast<long>(c2 - c1);
  f.per_message = static_cast<double>(c3 - c2) / st.alloc_messages;
  f.per_connection = static_cast<long>((c1 - c0) + (c4 - c3));
  return f;
}

// --- the table ---------------------------------------------------------------

struct Pair {
  Figures service, baseline;
  double ratio = 0;  // the median of the slices' service/baseline ratios
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  // Sorts a copy; an even count averages the middle two, so {1, 2, 3, 4} gives 2.5.
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs the mode in short slices, baseline and service in turn, so that the
// load of a shared machine falls on both alike; the ratio is the median of
// the pairs' ratios, the rates the medians of each side's slices, the
// latencies percentiles over all of a side's operations.
template <class F>
Pair measure(const Settings& st, const Server& service, const Server& base, F run) {
  std::vector<std::uint32_t> ns_s, ns_b;
  std::vector<double> rs, rb, ratio;
  double cpu_s = 0, cpu_b = 0;
  std::size_t ops_s = 0, ops_b = 0;
  // Each side's lambda adds the server's CPU time during its slice and that slice's operation
  // count; per-operation CPU is the first total divided by the second.
  auto run_b = [&] {
    const double c0 = cpu_us(base.pid);
    Slice sl = run(base.port, ns_b);
    cpu_b += cpu_us(base.pid) - c0;
    ops_b += sl.count;
    return sl;
  };
  auto run_s = [&] {
    const double c0 = cpu_us(service.pid);
    Slice sl = run(service.port, ns_s);
    cpu_s += cpu_us(service.pid) - c0;
    ops_s += sl.count;
    return sl;
  };
  for (int r = 0; r < st.rounds; ++r) {
    // Swap the order every other slice so neither side always goes first.
    Slice b, s;
    if (r % 2 == 0) {
      b = run_b();
      s = run_s();
    } else {
      s = run_s();
      b = run_b();
    }
    rb.push_back(b.rate());
    rs.push_back(s.rate());
    // Service rate over baseline rate for the same round: 9000/s against 10000/s gives 0.90.
    ratio.push_back(s.rate() / b.rate());
    if (st.verbose) std::fprintf(stderr, "slice %d: service %.0f/s baseline %.0f/s\n", r, s.rate(), b.rate());
  }
  Pair p;
  p.service = {median(rs), percentile_us(ns_s, 0.5), percentile_us(ns_s, 0.99),
               cpu_s / static_cast<double>(std::max<std::size_t>(ops_s, 1))};
  p.baseline = {median(rb), percentile_us(ns_b, 0.5), percentile_us(ns_b, 0.99),
                cpu_b / static_cast<double>(std::max<std::size_t>(ops_b, 1))};
  p.ratio = median(ratio);
  return p;
}

std::string fmt(const char* f, double v) {
  char buf[64];
  // Formats one double into at most 63 characters.
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

void row(const char* mode, const char* figure, const std::string& service, const std::string& baseline,
         const std::string& ratio, const std::string& target) {
  // One row of a fixed-width pipe table; the column widths match the separator line printed in
  // report.
  std::printf("| %-9s | %-22s | %12s | %12s | %7s | %-16s |\n", mode, figure, service.c_str(),
              baseline.c_str(), ratio.c_str(), target.c_str());
}

std::string verdict(bool ok, const std::string& target) { return target + (ok ? " ok" : " MISS"); }

// Counts the targets missed: rate ratios of at least 0.87 for rtt and handshake and 0.80 for conc,
// at most 32 KiB per upgraded idle connection, and at most 2 allocations per message when
// allocations were counted. Latency and CPU rows show ratios only, and for those rows a lower
// service-over-baseline ratio is better.
int report(const Pair& rtt, const Pair& conc, const Pair& hs, const IdleFigures& idle_s,
           const IdleFigures& idle_b, int idle_n, double listing, const std::optional<AllocFigures>& alloc) {
  int misses = 0;
  auto rate_rows = [&](const char* mode, const char* what, const Pair& p, double target) {
    const double r = p.ratio;
    const bool ok = r >= target;
    misses += ok ? 0 : 1;
    row(mode, what, fmt("%.0f", p.service.rate), fmt("%.0f", p.baseline.rate), fmt("%.2fx", r),
        verdict(ok, fmt(">= %.2fx", target)));
    row(mode, "p50 latency (us)", fmt("%.1f", p.service.p50_us), fmt("%.1f", p.baseline.p50_us),
        fmt("%.2fx", p.service.p50_us / p.baseline.p50_us), "");
    row(mode, "p99 latency (us)", fmt("%.1f", p.service.p99_us), fmt("%.1f", p.baseline.p99_us),
        fmt("%.2fx", p.service.p99_us / p.baseline.p99_us), "");
    row(mode, "server CPU (us/op)", fmt("%.1f", p.service.cpu_us), fmt("%.1f", p.baseline.cpu_us),
        fmt("%.2fx", p.service.cpu_us / p.baseline.cpu_us), "");
  };
  row("mode", "figure", "service", "baseline", "ratio", "target");
  std::printf(
      "|-----------|------------------------|--------------|--------------|---------|------------------|\n");
  rate_rows("rtt", "messages/s", rtt, 0.87);
  rate_rows("conc", "messages/s (64 conns)", conc, 0.80);
  rate_rows("handshake", "connections/s", hs, 0.87);
  // Only the RSS of upgraded connections is checked; the figure after one message is shown without
  // a target.
  const bool idle_ok = idle_s.upgraded_kib <= 32.0;
  misses += idle_ok ? 0 : 1;
  const std::string idle_what = "RSS/conn KiB at " + std::to_string(idle_n);
  row("idle", idle_what.c_str(), fmt("%.1f", idle_s.upgraded_kib), fmt("%.1f", idle_b.upgraded_kib),
      fmt("%.2fx", idle_s.upgraded_kib / idle_b.upgraded_kib), verdict(idle_ok, "<= 32 KiB"));
  row("idle", "... after one message", fmt("%.1f", idle_s.after_message_kib),
      fmt("%.1f", idle_b.after_message_kib),
      fmt("%.2fx", idle_s.after_message_kib / idle_b.after_message_kib), "");
  row("idle", "server threads", fmt("%.0f", static_cast<double>(idle_s.threads)),
      fmt("%.0f", static_cast<double>(idle_b.threads)), "", "");
  // The baseline's time per rtt message: 20000/s gives 50 us, so a 30 us listing prints 0.60.
  const double base_msg_us = 1e6 / rtt.baseline.rate;
  row("listing", "us per adapter listing", "", fmt("%.1f", listing), fmt("%.2f", listing / base_msg_us),
      "(share of rtt)");
  if (alloc) {
    // Allowed per message: the payload buffer and the reply text.
    const bool ok = alloc->per_message <= 2.0;
    misses += ok ? 0 : 1;
    row("alloc", "allocations/message", fmt("%.2f", alloc->per_message), "", "", verdict(ok, "<= 2"));
    row("alloc", "... first message", fmt("%.0f", static_cast<double>(alloc->first_message)), "", "", "");
    row("alloc", "... per connection", fmt("%.0f", static_cast<double>(alloc->per_connection)), "", "", "");
  } else {
    row("alloc", "allocations/message", "n/a", "", "", "(no preload)");
  }
  return misses;
}

// Runs one mode against the service only (the baseline too when the mode's
// name ends in "-baseline"), optionally under perf record, and prints the
// rate of each slice.
int profile(const Settings& st, Server& base) {
  Server service{
      spawn_service(st.service, {"MAC_SERVICE_MODE=release", "TERM=dumb"}, st.out_dir + "/service.log"),
      service_port};
  wait_ready(service, "the service");
  std::string mode = st.only;
  Server* target = &service;
  if (mode.ends_with("-baseline")) {
    mode.resize(mode.size() - 9);
    target = &base;
  }
  pid_t perf = -1;
  // perf record attaches to the target by pid and gets 500 ms to start before the load begins;
  // SIGINT later makes it write its file and exit.
  if (!st.perf_file.empty()) {
    const std::string pid = std::to_string(target->pid);
    perf = ::fork();
    if (perf == 0) {
      ::execlp("perf", "perf", "record", "-q", "-g", "-p", pid.c_str(), "-o", st.perf_file.c_str(), nullptr);
      ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  std::vector<std::uint32_t> ns;
  for (int r = 0; r < st.rounds; ++r) {
    Slice sl;
    // An unknown mode is found only here, after both servers are up.
    if (mode == "rtt")
      sl = run_rtt(target->port, st.seconds, ns);
    else if (mode == "conc")
      sl = run_conc(target->port, st.seconds, st.concurrency, ns);
    else if (mode == "handshake")
      sl = run_handshake(target->port, st.seconds, ns);
    else
      die("unknown mode " + mode);
    std::printf("%s slice %d: %.0f/s\n", st.only.c_str(), r, sl.rate());
  }
  std::printf("%s: p50 %.1f us, p99 %.1f us\n", st.only.c_str(), percentile_us(ns, 0.5),
              percentile_us(ns, 0.99));
  if (perf > 0) {
    ::kill(perf, SIGINT);
    ::waitpid(perf, nullptr, 0);
  }
  stop(service);
  stop(base);
  if (!st.keep_out) std::filesystem::remove_all(st.out_dir);
  return 0;
}

void usage() {
  std::fprintf(stderr,
               "usage: mac-bench --service PATH [--smoke] [--seconds S] [--slices N] [--idle N]\n"
               "                 [--conns N] [--alloc-lib PATH] [--out DIR] [--verbose]\n"
               "                 [--only rtt|conc|handshake [--perf FILE]]\n"
               "       mac-bench --baseline-server PORT   (the baseline alone, in the foreground)\n"
               "Runs in a network namespace of its own (see run.sh); uses ports 8888 and 8889.\n");
  // Exit status 2 marks a usage error, as opposed to 1 for a failed run.
  std::exit(2);
}

}  // namespace
}  // namespace bench

// --smoke sets shorter defaults. --seconds, --slices and --idle are held aside and applied
// afterwards, so they override --smoke in any order; --conns is not touched by --smoke.
int main(int argc, char** argv) {
  using namespace bench;
  Settings st;
  bool smoke = false;
  std::optional<double> seconds;
  std::optional<int> rounds, idle;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // A missing value after an option ends in usage.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    // Runs the baseline in the foreground, returning only if its listener cannot be opened.
    if (a == "--baseline-server") return run_baseline_server(static_cast<std::uint16_t>(std::stoi(next())));
    if (a == "--service")
      st.service = next();
    else if (a == "--smoke")
      smoke = true;
    else if (a == "--verbose")
      st.verbose = true;
    else if (a == "--only")
      st.only = next();
    else if (a == "--perf")
      st.perf_file = next();
    else if (a == "--seconds")
      seconds = std::stod(next());
    else if (a == "--slices")
      rounds = std::stoi(next());
    else if (a == "--idle")
      idle = std::stoi(next());
    else if (a == "--conns")
      st.concurrency = std::stoi(next());
    else if (a == "--alloc-lib")
      st.alloc_lib = next();
    else if (a == "--out") {
      st.out_dir = next();
      // A directory given with --out is kept; otherwise a temporary one is made and removed at the
      // end.
      st.keep_out = true;
    } else
      usage();
  }
  if (st.service.empty()) usage();
  if (smoke) {
    st.seconds = 0.2;
    st.rounds = 2;
    st.idle = 200;
    st.alloc_messages = 200;
  }
  if (seconds) st.seconds = *seconds;
  if (rounds) st.rounds = *rounds;
  if (idle) st.idle = *idle;
  if (st.alloc_lib.empty()) {
    // The default preload library sits next to this executable.
    auto self = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    st.alloc_lib = (self / "libmac_bench_alloc.so").string();
  }
  if (st.out_dir.empty()) {
    char tmpl[] = "/tmp/mac-bench.XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) die("mkdtemp failed");
    st.out_dir = tmpl;
  } else {
    std::filesystem::create_directories(st.out_dir);
  }
  ::signal(SIGPIPE, SIG_IGN);

  // Room for the idle connections on both ends; children inherit the limit.
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  // Raises the soft descriptor limit to the hard one. 64 descriptors are kept back for everything
  // else, so a hard limit of 4096 with idle 10000 leaves 4032 idle connections.
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur < static_cast<rlim_t>(st.idle) + 64) {
    st.idle = static_cast<int>(lim.rlim_cur) - 64;
    std::fprintf(stderr, "mac-bench: descriptor limit %lu, idle mode reduced to %d connections\n",
                 static_cast<unsigned long>(lim.rlim_cur), st.idle);
  }

  // The baseline first, while this process has one thread to fork from.
  Server base{spawn_baseline(baseline_port, st.out_dir + "/baseline.log"), baseline_port};
  wait_ready(base, "the baseline");

  if (!st.only.empty()) return profile(st, base);

  // Runs before the timed service starts, since both use the service port.
  auto alloc = run_alloc(st);

  Server service{
      spawn_service(st.service, {"MAC_SERVICE_MODE=release", "TERM=dumb"}, st.out_dir + "/service.log"),
      service_port};
  wait_ready(service, "the service");

  // Timed in this process before any load, for the listing row of the report.
  const double listing = listing_us(smoke ? 0.1 : 0.5);
  auto rtt =
      measure(st, service, base, [&](std::uint16_t port, auto& ns) { return run_rtt(port, st.seconds, ns); });
  auto conc = measure(st, service, base, [&](std::uint16_t port, auto& ns) {
    return run_conc(port, st.seconds, st.concurrency, ns);
  });
  auto hs = measure(st, service, base,
                    [&](std::uint16_t port, auto& ns) { return run_handshake(port, st.seconds, ns); });
  // The idle mode is not interleaved: the baseline goes first, then the service, each with st.idle
  // connections.
  IdleFigures idle_b = run_idle(base, st.idle);
  IdleFigures idle_s = run_idle(service, st.idle);

  stop(service);
  stop(base);

  std::printf("mac-bench: %d slice(s) of %.1f s per side and mode, %d connections in conc, logs in %s\n\n",
              st.rounds, st.seconds, st.concurrency,
              st.keep_out ? st.out_dir.c_str() : "a temporary directory");
  int misses = report(rtt, conc, hs, idle_s, idle_b, st.idle, listing, alloc);
  std::printf("\n%d target(s) missed\n", misses);
  if (!st.keep_out) std::filesystem::remove_all(st.out_dir);
  // Targets are reported, not asserted: the exit status tells only whether
  // every mode ran.
  return 0;
}
