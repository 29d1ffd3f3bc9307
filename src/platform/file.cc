// SPDX-License-Identifier: MIT
// An open file as the logic holds it: the same on every system, which only closes it.
#include <utility>

#include "platform/platform.h"
#include "platform/system.h"

namespace korven {

File::File(File&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), stream_(other.stream_), name_(std::move(other.name_)),
      systemName_(std::move(other.systemName_)),
      waitsBounded_(other.waitsBounded_), borrowed_(other.borrowed_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0 && !stream_ && !borrowed_) (void)system::CloseDescriptor(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
    stream_ = other.stream_;
    name_ = std::move(other.name_);
    systemName_ = std::move(other.systemName_);
    waitsBounded_ = other.waitsBounded_;
    borrowed_ = other.borrowed_;
  }
  return *this;
}

// A file still open when it goes away is closed without a check: the run is ending then.
File::~File() {
  if (descriptor_ >= 0 && !stream_ && !borrowed_) (void)system::CloseDescriptor(descriptor_);
}

}  // namespace korven
