// SPDX-License-Identifier: MIT
// The tests' fault injection (faults.h).
#include "faults.h"

#include <functional>
#include <utility>

namespace korven {

int FaultInjector::BeforeOperation(Operation operation, std::string_view) {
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
    if (number == operations_) return systemError;
  }
  return 0;
}

std::uint64_t FaultInjector::OperationCount(Operation operation) const {
  std::size_t kind = static_cast<std::size_t>(operation);
  return kind < occurrences_.size() ? occurrences_[kind] : 0;
}

void FaultInjector::InjectFailure(Operation operation, std::uint64_t occurrence, int systemError) {
  AtOperation(operation, occurrence, [this, systemError] { InjectFailure(operations_, systemError); });
}

void FaultInjector::AtOperation(Operation operation, std::uint64_t occurrence, std::function<void()> action) {
  hooks_.push_back({operation, occurrence, std::move(action)});
}

void FaultInjector::InjectFailure(std::uint64_t operationNumber, int systemError) {
  failures_.emplace_back(operationNumber, systemError);
}

}  // namespace korven
