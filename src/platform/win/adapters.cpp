/*
 * Lists the system's network adapters and hands each one's hardware address to a visitor.
 * GetAdaptersAddresses is loaded at run time once, then called with a buffer that grows as the
 * system asks until the records fit or the call fails.
 */
#include "platform/adapters.h"

#include <winsock2.h>
// After winsock2.h:
#include <iphlpapi.h>
#include <windows.h>

#include <memory>
#include <mutex>
#include <stdexcept>

#include "platform/error.h"

namespace platform {
namespace {

using GetAdaptersAddressesFn = ULONG(WINAPI*)(ULONG, ULONG, PVOID, PIP_ADAPTER_ADDRESSES, PULONG);

constexpr ULONG initial_size = 15000;
constexpr ULONG include_prefix = 0x10;  // GAA_FLAG_INCLUDE_PREFIX
constexpr const char* call_name = "getadaptersaddresses";

// The records are read in place from a new[] byte buffer, which is aligned only to the default new
// alignment.
static_assert(alignof(IP_ADAPTER_ADDRESSES) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__,
              "new[] must align the adapter records");

// Loaded from the system directory only, once, and kept for the process's life.
GetAdaptersAddressesFn get_adapters_addresses() {
  static std::once_flag once;
  static GetAdaptersAddressesFn fn = nullptr;
  std::call_once(once, [] {
    const HMODULE lib = LoadLibraryExW(L"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (lib != nullptr) {
      fn = reinterpret_cast<GetAdaptersAddressesFn>(
          reinterpret_cast<void*>(GetProcAddress(lib, "GetAdaptersAddresses")));
    }
  });
  // When loading failed fn stays null, so every call throws.
  if (fn == nullptr) throw std::runtime_error("failed to load GetAdaptersAddresses from iphlpapi.dll");
  return fn;
}

}  // namespace

std::optional<AdapterListError> list_adapters(AdapterVisitor& visitor) {
  const GetAdaptersAddressesFn call = get_adapters_addresses();
  ULONG size = initial_size;
  for (;;) {
    const ULONG passed = size;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[passed]);
    auto* first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get());
    const ULONG rc = call(AF_UNSPEC, include_prefix, nullptr, first, &size);
    if (rc == ERROR_SUCCESS) {
      // A successful call reporting zero size has written no records, so first is not walked.
      if (size == 0) return std::nullopt;
      for (const IP_ADAPTER_ADDRESSES* a = first; a != nullptr; a = a->Next) {
        std::size_t length = a->PhysicalAddressLength;
        // Clamped so a reported length never reads past the fixed address array.
        if (length > sizeof a->PhysicalAddress) length = sizeof a->PhysicalAddress;
        visitor.adapter({a->PhysicalAddress, length});
      }
      return std::nullopt;
    }
    // Grow only while the system asks for more than it was given.
    if (rc == ERROR_BUFFER_OVERFLOW && size > passed) continue;
    // rc is the call's own return code, not GetLastError.
    return AdapterListError{call_name, os_error(static_cast<int>(rc))};
  }
}

}  // namespace platform
