// SPDX-License-Identifier: MIT
// The start of the process on Windows.
#include <fcntl.h>
#include <io.h>

#include "platform/process.h"
#include "platform/windows_system.h"

namespace korven {

namespace {
constexpr int kStandardDescriptors = 3;
}  // namespace

void PrepareProcess() {
  for (int descriptor = 0; descriptor < kStandardDescriptors; ++descriptor) {
    // A program started without a console or a handle for a stream gets the null
    // device in its place, as on other systems (see process.h).
    if (windows::HandleOf(descriptor) == INVALID_HANDLE_VALUE) {
      HANDLE null = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
      int opened = null == INVALID_HANDLE_VALUE ? -1 : ::_open_osfhandle(reinterpret_cast<intptr_t>(null), _O_BINARY);
      if (opened >= 0 && opened != descriptor) {
        ::_dup2(opened, descriptor);
        ::_close(opened);
      }
    }
    // In text mode the runtime would end a read at a Ctrl-Z and join CR LF pairs:
    // the caller log and the display files are bytes.
    ::_setmode(descriptor, _O_BINARY);
  }
}

}  // namespace korven
