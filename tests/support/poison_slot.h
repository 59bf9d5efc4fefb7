#pragma once
// Leaves a slot as a task that threw while holding its lock would: poisoned for the rest of the run.

#include <stdexcept>

#include "common/slot.h"

namespace tq::testing {

template <typename T>
void poison_slot(Slot<T>& slot) {
    try {
        auto guard = slot.lock();
        throw std::runtime_error("a task failed while holding the lock");
    } catch (const std::runtime_error&) {
    }
}

}  // namespace tq::testing
