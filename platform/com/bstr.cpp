// platform/com/bstr.cpp: automation strings, task memory, apartment counts, identifiers as
// text, and the count of the runtime's own objects. A BSTR points just behind a 32-bit
// byte count and its text ends in a zero unit that the count leaves out, so embedded
// zeros are part of the string. Apartment counts are per thread; the rest is stateless.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ondrel/com.h"
#include "platform/com/object_base.h"

namespace {

constexpr std::size_t kPrefixBytes = sizeof(std::uint32_t);
constexpr std::size_t kTerminatorBytes = sizeof(OLECHAR);
// The largest byte count a string may have, so that prefix and terminator still fit.
constexpr std::uint32_t kMaxStringBytes = UINT32_MAX - 8;

// A string of byteLength bytes copied from bytes (zero-filled when bytes is null).
BSTR AllocateBytes(const void* bytes, std::size_t byteLength) {
  if (byteLength > kMaxStringBytes) return nullptr;
  // One more byte than needed keeps an odd byte length terminated by a whole zero unit.
  void* block = std::malloc(kPrefixBytes + byteLength + kTerminatorBytes + 1);
  if (block == nullptr) return nullptr;
  auto* base = static_cast<unsigned char*>(block);
  const auto prefix = static_cast<std::uint32_t>(byteLength);
  std::memcpy(base, &prefix, kPrefixBytes);
  unsigned char* text = base + kPrefixBytes;
  if (bytes != nullptr) {
    std::memcpy(text, bytes, byteLength);
  } else {
    std::memset(text, 0, byteLength);
  }
  std::memset(text + byteLength, 0, kTerminatorBytes + 1);
  return reinterpret_cast<BSTR>(text);
}

unsigned char* BlockOf(BSTR text) { return reinterpret_cast<unsigned char*>(text) - kPrefixBytes; }

std::size_t UnitLength(const OLECHAR* text) {
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

thread_local unsigned apartmentInitCount = 0;

int HexValue(OLECHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// Reads count hex digits at text[*at]; false on anything else.
bool ReadHex(const OLECHAR* text, std::size_t* at, int count, std::uint32_t* value) {
  std::uint32_t result = 0;
  for (int i = 0; i < count; ++i) {
    const int digit = HexValue(text[*at]);
    if (digit < 0) return false;
    result = (result << 4) | static_cast<std::uint32_t>(digit);
    ++*at;
  }
  *value = result;
  return true;
}

bool Expect(const OLECHAR* text, std::size_t* at, OLECHAR c) {
  if (text[*at] != c) return false;
  ++*at;
  return true;
}

// Parses exactly "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (either case of hex digits).
bool ParseGuid(const OLECHAR* text, GUID* guid) {
  std::size_t at = 0;
  std::uint32_t part = 0;
  GUID result{};
  if (!Expect(text, &at, u'{') || !ReadHex(text, &at, 8, &part)) return false;
  result.Data1 = part;
  if (!Expect(text, &at, u'-') || !ReadHex(text, &at, 4, &part)) return false;
  result.Data2 = static_cast<std::uint16_t>(part);
  if (!Expect(text, &at, u'-') || !ReadHex(text, &at, 4, &part)) return false;
  result.Data3 = static_cast<std::uint16_t>(part);
  if (!Expect(text, &at, u'-')) return false;
  for (int i = 0; i < 8; ++i) {
    if (i == 2 && !Expect(text, &at, u'-')) return false;
    if (!ReadHex(text, &at, 2, &part)) return false;
    result.Data4[i] = static_cast<std::uint8_t>(part);
  }
  if (!Expect(text, &at, u'}') || text[at] != 0) return false;
  *guid = result;
  return true;
}

}  // namespace

namespace ondrel::com {

ModuleCounter& RuntimeObjectCounter() noexcept {
  static ModuleCounter counter;
  return counter;
}

}  // namespace ondrel::com

extern "C" {

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  return AllocateBytes(text, UnitLength(text) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  if (length > kMaxStringBytes / sizeof(OLECHAR)) return nullptr;
  return AllocateBytes(text, static_cast<std::size_t>(length) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(const char* bytes, UINT byteLength) {
  return AllocateBytes(bytes, byteLength);
}

int SysReAllocString(BSTR* target, const OLECHAR* text) {
  if (target == nullptr) return 0;
  // The new copy is made first: text may point into the string it replaces.
  BSTR copy = SysAllocString(text);
  if (copy == nullptr && text != nullptr) return 0;
  SysFreeString(*target);
  *target = copy;
  return 1;
}

void SysFreeString(BSTR text) {
  if (text != nullptr) std::free(BlockOf(text));
}

UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

UINT SysStringByteLen(BSTR text) {
  if (text == nullptr) return 0;
  std::uint32_t byteLength = 0;
  std::memcpy(&byteLength, BlockOf(text), kPrefixBytes);
  return byteLength;
}

void* CoTaskMemAlloc(std::size_t bytes) { return std::malloc(bytes == 0 ? 1 : bytes); }

void CoTaskMemFree(void* block) { std::free(block); }

// The first initialisation on a thread answers S_OK, each further one S_FALSE; every
// successful one is matched by a CoUninitialize.
HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, 0); }

HRESULT CoInitializeEx(void* /*reserved*/, DWORD /*model*/) {
  ++apartmentInitCount;
  return apartmentInitCount == 1 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  if (apartmentInitCount > 0) --apartmentInitCount;
}

int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int capacity) {
  constexpr int kCharacters = 39;  // 38 and the terminator
  if (buffer == nullptr || capacity < kCharacters) return 0;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  int at = 0;
  auto put = [&](std::uint32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
      buffer[at++] = static_cast<OLECHAR>(kDigits[(value >> shift) & 0xF]);
    }
  };
  buffer[at++] = u'{';
  put(guid.Data1, 8);
  buffer[at++] = u'-';
  put(guid.Data2, 4);
  buffer[at++] = u'-';
  put(guid.Data3, 4);
  buffer[at++] = u'-';
  for (int i = 0; i < 8; ++i) {
    if (i == 2) buffer[at++] = u'-';
    put(guid.Data4[i], 2);
  }
  buffer[at++] = u'}';
  buffer[at++] = 0;
  return at;
}

// Only the braced form is read; names (programmatic identifiers) are CLSIDFromProgID's.
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
  if (clsid == nullptr) return E_INVALIDARG;
  *clsid = GUID_NULL;
  if (text == nullptr) return S_OK;  // no text names the null class
  return ParseGuid(text, clsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT IIDFromString(LPCOLESTR text, IID* iid) {
  if (iid == nullptr) return E_INVALIDARG;
  *iid = GUID_NULL;
  if (text == nullptr) return S_OK;
  return ParseGuid(text, iid) ? S_OK : E_INVALIDARG;
}

}  // extern "C"
