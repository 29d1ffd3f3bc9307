// SPDX-License-Identifier: MIT
// The tests' layer between a run and the system: it counts every operation (in all and
// by kind), runs the test's actions due at one of them and fails the ones a test chose.
// Put in through PlatformOptions::Observer; only tests use it.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace korven {

class FaultInjector : public OperationObserver {
 public:
  int BeforeOperation(Operation operation, std::string_view name) override;

  // Makes the operationNumber-th operation of the run (counting from 1) fail with errno;
  // each call adds one such failure.
  void InjectFailure(std::uint64_t operationNumber, int systemError);
  // Makes the occurrence-th operation of that kind (counting from 1) fail with errno.
  void InjectFailure(Operation operation, std::uint64_t occurrence, int systemError);
  std::uint64_t OperationCount() const { return operations_; }
  // Operations of one kind so far.
  std::uint64_t OperationCount(Operation operation) const;
  // Runs the action just before the occurrence-th operation of that kind (counting
  // from 1), so that a test can step in at an exact point of the run.
  void AtOperation(Operation operation, std::uint64_t occurrence, std::function<void()> action);

 private:
  std::uint64_t operations_ = 0;
  std::vector<std::pair<std::uint64_t, int>> failures_;  // operation number, errno
  std::vector<std::uint64_t> occurrences_;                // operations so far, by kind
  struct Hook {
    Operation Kind;
    std::uint64_t Occurrence;
    std::function<void()> Action;
  };
  std::vector<Hook> hooks_;
};

}  // namespace korven
