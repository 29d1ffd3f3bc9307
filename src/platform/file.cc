// An open file as the logic holds it: the same on every system, which only closes it.
#include <utility>

#include "platform/platform.h"
#include "platform/system.h"

namespace korven {

File::File(File&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), stream_(other.stream_), name_(std::move(other.name_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0 && !stream_) system::CloseQuietly(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
    stream_ = other.stream_;
    name_ = std::move(other.name_);
  }
  return *this;
}

File::~File() {
  if (descriptor_ >= 0 && !stream_) system::CloseQuietly(descriptor_);
}

}  // namespace korven
