// SPDX-License-Identifier: MIT
// What may stand between the run and the system: the Platform tells an observer of
// every file and console operation (and every pause) just before it reaches the system,
// and the observer may have it fail instead. A run has none; the tests put one in
// (FaultInjector, faults.h) to count the operations, act at one of them or fail it.
#pragma once

#include "platform/platform.h"

namespace korven {

class OperationObserver {
 public:
  virtual ~OperationObserver() = default;
  // Called just before each operation; 0 lets it go on to the system, an errno value
  // makes it fail with that error instead. A flush names what it flushes (the file or
  // folder as the platform names it in its folder); other operations name nothing.
  virtual int BeforeOperation(Operation operation, std::string_view name) = 0;
};

}  // namespace korven
