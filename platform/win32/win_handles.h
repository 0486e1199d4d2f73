#pragma once
// Owners for what Windows hands out, so every way out of an adapter call releases it.
#include <windows.h>

#include <string>

#include "support/text.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows texts are UTF-16");

namespace velkast::win32 {

// A kernel handle closed with CloseHandle; INVALID_HANDLE_VALUE and NULL both mean "none".
class KernelHandle {
 public:
  KernelHandle() = default;
  explicit KernelHandle(HANDLE h) : handle_(h) {}
  KernelHandle(KernelHandle&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  KernelHandle& operator=(KernelHandle&&) = delete;
  KernelHandle(const KernelHandle&) = delete;
  KernelHandle& operator=(const KernelHandle&) = delete;
  ~KernelHandle() {
    if (valid()) CloseHandle(handle_);
  }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  HANDLE* out() { return &handle_; }

 private:
  HANDLE handle_ = nullptr;
};

// Memory that Windows allocated with LocalAlloc for the caller (SDDL conversions, argv, messages).
template <class T>
class LocalMemory {
 public:
  LocalMemory() = default;
  LocalMemory(const LocalMemory&) = delete;
  LocalMemory& operator=(const LocalMemory&) = delete;
  ~LocalMemory() {
    if (pointer_ != nullptr) LocalFree(reinterpret_cast<HLOCAL>(pointer_));
  }
  T get() const { return pointer_; }
  T* out() { return &pointer_; }

 private:
  T pointer_ = nullptr;
};

// A Windows text of our UTF-8, NUL-terminated; raises the NUL fault as utf16 does.
class WideText {
 public:
  explicit WideText(std::string_view text) : units_(utf16(text)) {}
  const wchar_t* c_str() const { return reinterpret_cast<const wchar_t*>(units_.c_str()); }
  // For the few calls that take a non-const pointer but do not write through it.
  wchar_t* data() { return reinterpret_cast<wchar_t*>(units_.data()); }

 private:
  std::u16string units_;
};

// Windows text (without terminator) to UTF-8.
inline std::string narrow(const wchar_t* text, std::size_t length) {
  return utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}
inline std::string narrow(const wchar_t* text) { return text == nullptr ? std::string() : narrow(text, wcslen(text)); }

}  // namespace velkast::win32
