// SPDX-License-Identifier: MIT
// Fault injection: every file and console operation of a run passes through Injected,
// which counts it (in all and by kind), runs the test's actions due at it and tells
// whether a failure was injected for it. Only tests inject failures or add actions.
#include "platform/platform.h"

#include <cerrno>
#include <functional>
#include <utility>

namespace korven {

bool Platform::Injected(Operation operation) {
  // Nothing is done with bytes that a cut of their mapped file has turned to zeros.
  EndIfMappedFileCut();
  ++operations_;
  std::size_t kind = static_cast<std::size_t>(operation);
  if (occurrences_.size() <= kind) occurrences_.resize(kind + 1);
  std::uint64_t occurrence = ++occurrences_[kind];
  // By index: an action may add hooks of its own.
  for (std::size_t i = 0; i < hooks_.size(); ++i) {
    if (hooks_[i].Kind == operation && hooks_[i].Occurrence == occurrence) {
      std::function<void()> action = hooks_[i].Action;
      action();
    }
  }
  for (const auto& [number, systemError] : failures_) {
    if (number == operations_) {
      errno = systemError;
      return true;
    }
  }
  return false;
}

std::uint64_t Platform::OperationCount(Operation operation) const {
  std::size_t kind = static_cast<std::size_t>(operation);
  return kind < occurrences_.size() ? occurrences_[kind] : 0;
}

void Platform::InjectFailure(Operation operation, std::uint64_t occurrence, int systemError) {
  AtOperation(operation, occurrence, [this, systemError] { InjectFailure(operations_, systemError); });
}

void Platform::AtOperation(Operation operation, std::uint64_t occurrence, std::function<void()> action) {
  hooks_.push_back({operation, occurrence, std::move(action)});
}

void Platform::InjectFailure(std::uint64_t operationNumber, int systemError) {
  failures_.emplace_back(operationNumber, systemError);
}

}  // namespace korven
