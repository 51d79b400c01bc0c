#include "platform/stacktrace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

#include "platform/detail/throw_ring.h"
#include "platform/hex.h"

// Traces of exceptions are taken when they are thrown, since by the time a
// handler catches one the stack has been unwound. __cxa_throw is wrapped:
// this definition records the stack and forwards to the next definition
// (the C++ runtime's, or a sanitizer's).

namespace platform {

namespace {

constexpr int max_frames = static_cast<int>(detail::max_throw_frames);

using CxaThrow = void (*)(void*, std::type_info*, void (*)(void*));

CxaThrow next_cxa_throw() {
  static const CxaThrow next = reinterpret_cast<CxaThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
  return next;
}

std::string demangle(const char* name) {
  int status = 0;
  char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || text == nullptr) return name;
  std::string out = text;
  std::free(text);
  return out;
}

// The program's own function symbols from its file's symbol table, which
// also holds what the dynamic one lacks (functions in anonymous namespaces,
// lambdas). Empty for a stripped program.
class ProgramSymbols {
 public:
  ProgramSymbols() {
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&next_cxa_throw), &self) == 0) return;
    base_ = reinterpret_cast<std::uintptr_t>(self.dli_fbase);
    const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    load(fd);
    ::close(fd);
    std::sort(symbols_.begin(), symbols_.end(),
              [](const Symbol& a, const Symbol& b) { return a.start < b.start; });
  }

  std::uintptr_t base() const noexcept { return base_; }

  // The mangled name of the function holding the address, or nullptr.
  const char* find(std::uintptr_t address) const noexcept {
    const std::uintptr_t key = address - (position_independent_ ? base_ : 0);
    auto it = std::upper_bound(symbols_.begin(), symbols_.end(), key,
                               [](std::uintptr_t v, const Symbol& s) { return v < s.start; });
    if (it == symbols_.begin()) return nullptr;
    --it;
    return key < it->start + it->size ? names_.data() + it->name : nullptr;
  }

 private:
  struct Symbol {
    std::uintptr_t start;
    std::uintptr_t size;
    std::size_t name;  // offset into names_
  };

  static bool read_at(int fd, void* out, std::size_t size, off_t offset) {
    return ::pread(fd, out, size, offset) == static_cast<ssize_t>(size);
  }

  void load(int fd) {
    Elf64_Ehdr eh{};
    if (!read_at(fd, &eh, sizeof eh, 0) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_shentsize != sizeof(Elf64_Shdr)) {
      return;
    }
    position_independent_ = eh.e_type == ET_DYN;
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    if (sections.empty() ||
        !read_at(fd, sections.data(), sections.size() * sizeof(Elf64_Shdr), static_cast<off_t>(eh.e_shoff))) {
      return;
    }
    for (const Elf64_Shdr& sh : sections) {
      if (sh.sh_type != SHT_SYMTAB || sh.sh_link >= sections.size()) continue;
      const Elf64_Shdr& strings = sections[sh.sh_link];
      names_.resize(strings.sh_size + 1);
      std::vector<Elf64_Sym> syms(sh.sh_size / sizeof(Elf64_Sym));
      if (!read_at(fd, names_.data(), strings.sh_size, static_cast<off_t>(strings.sh_offset)) ||
          !read_at(fd, syms.data(), syms.size() * sizeof(Elf64_Sym), static_cast<off_t>(sh.sh_offset))) {
        names_.clear();
        return;
      }
      names_.back() = '\0';
      for (const Elf64_Sym& sym : syms) {
        if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_value == 0 || sym.st_name >= strings.sh_size)
          continue;
        symbols_.push_back({sym.st_value, sym.st_size, sym.st_name});
      }
      return;
    }
  }

  std::uintptr_t base_ = 0;
  bool position_independent_ = false;
  std::vector<Symbol> symbols_;
  std::vector<char> names_;
};

const ProgramSymbols& program_symbols() {
  static const ProgramSymbols symbols;
  return symbols;
}

std::vector<StackFrame> symbolise(void* const* frames, int count) {
  std::vector<StackFrame> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    StackFrame f;
    f.address = reinterpret_cast<std::uintptr_t>(frames[i]);
    Dl_info info{};
    // A return address points behind the call; look up the call itself.
    if (dladdr(reinterpret_cast<void*>(f.address - 1), &info) != 0) {
      const char* name = info.dli_sname;
      if (name == nullptr && reinterpret_cast<std::uintptr_t>(info.dli_fbase) == program_symbols().base()) {
        name = program_symbols().find(f.address - 1);
      }
      if (name != nullptr) {
        f.function = demangle(name);
      } else if (info.dli_fname != nullptr) {
        const char* base = std::strrchr(info.dli_fname, '/');
        f.function = base != nullptr ? base + 1 : info.dli_fname;
        f.function += "+0x";
        platform::append_hex(f.function, f.address - reinterpret_cast<std::uintptr_t>(info.dli_fbase));
      }
    }
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace

std::vector<StackFrame> current_exception_trace() {
  const detail::ThrowTrace* t = detail::throw_ring.current();
  // The first frame is the wrapper below.
  if (t == nullptr || t->count <= 1) return {};
  return symbolise(t->frames.data() + 1, static_cast<int>(t->count) - 1);
}

std::vector<StackFrame> current_trace(int skip) {
  std::array<void*, max_frames> frames{};
  const int count = backtrace(frames.data(), max_frames);
  const int first = 1 + (skip > 0 ? skip : 0);  // this function itself
  if (count <= first) return {};
  return symbolise(frames.data() + first, count - first);
}

}  // namespace platform

// Declared without return in <cxxabi.h>.
extern "C" void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  platform::detail::ThrowTrace& t = platform::detail::throw_ring.record(object);
  t.count = static_cast<std::size_t>(backtrace(t.frames.data(), platform::max_frames));
  platform::next_cxa_throw()(object, type, destroy);
  std::abort();  // the runtime's __cxa_throw does not return
}
