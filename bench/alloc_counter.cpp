// Preloaded into the service for one short run: counts every operator new in
// a counter that the load client can read (a shared mapping of the file
// named by MAC_BENCH_ALLOC_FILE). Without that variable it counts nothing.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

// Stays null unless map_counter maps the file; while null, every operator new below only
// allocates.
std::atomic<std::uint64_t>* counter = nullptr;

// Runs as the library loads, before the host program's main, so allocations made by the host's
// static setup are counted too. An unset variable, a failed open or a failed mmap each leave
// counter null. The descriptor can be closed right after mmap: the shared mapping stays valid, and
// every increment lands in the file that the load client maps.
__attribute__((constructor)) void map_counter() {
  const char* path = std::getenv("MAC_BENCH_ALLOC_FILE");
  if (path == nullptr) return;
  int fd = ::open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  void* p = ::mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (p != MAP_FAILED) counter = static_cast<std::atomic<std::uint64_t>*>(p);
}

void* counted(std::size_t size) {
  // Relaxed order is enough, because only the running total is read and it is never ordered
  // against other memory.
  if (counter != nullptr) counter->fetch_add(1, std::memory_order_relaxed);
  // A zero-byte request becomes one byte, so a successful new still returns a distinct non-null
  // pointer.
  return std::malloc(size == 0 ? 1 : size);
}

void* counted_aligned(std::size_t size, std::align_val_t align) {
  if (counter != nullptr) counter->fetch_add(1, std::memory_order_relaxed);
  void* p = nullptr;
  // posix_memalign reports failure through its return value rather than errno; null here makes the
  // aligned operator new throw bad_alloc.
  if (::posix_memalign(&p, static_cast<std::size_t>(align), size == 0 ? 1 : size) != 0) return nullptr;
  return p;
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = counted(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted(size); }
void* operator new(std::size_t size, std::align_val_t align) {
  if (void* p = counted_aligned(size, align)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) { return operator new(size, align); }
// Every delete form uses free, which takes blocks from malloc and from posix_memalign alike;
// releases are not counted.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
