// Windows only: a kernel handle closed when it goes out of scope. Both null
// and INVALID_HANDLE_VALUE mean "no handle", as Windows calls return either.
#pragma once

#include <windows.h>

class TWin32Handle {
public:
  TWin32Handle() = default;
  explicit TWin32Handle(HANDLE handle) : handle_(handle) {}
  TWin32Handle(const TWin32Handle&) = delete;
  TWin32Handle& operator=(const TWin32Handle&) = delete;
  ~TWin32Handle() { Reset(); }

  HANDLE Get() const { return handle_; }
  bool Valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  void Reset(HANDLE handle = nullptr) {
    if (Valid())
      CloseHandle(handle_);
    handle_ = handle;
  }
  // Gives the handle up without closing it.
  HANDLE Release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }

private:
  HANDLE handle_ = nullptr;
};
