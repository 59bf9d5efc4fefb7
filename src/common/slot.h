#pragma once
// Slot<T>: one piece of shared state behind its own mutex, with a poisoned flag.
//
// A guard that is destroyed while an exception unwinds out of its scope marks the slot poisoned for
// the rest of the run; every later lock() reports it and each caller decides what that means.
// Thread-safe; a guard must not outlive its slot.

#include <exception>
#include <mutex>
#include <utility>

namespace tq {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

template <typename T>
class Slot {
public:
    class Guard {
    public:
        Guard(Slot& slot)
            : m_slot(&slot), m_lock(slot.m_mutex), m_exceptions_at_start(std::uncaught_exceptions()) {}
        Guard(Guard&& other) noexcept = default;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (m_slot != nullptr && m_lock.owns_lock() &&
                std::uncaught_exceptions() > m_exceptions_at_start) {
                m_slot->m_poisoned = true;
            }
        }
        // True when an earlier holder failed while holding the lock; the value may be half-updated.
        [[nodiscard]] bool poisoned() const { return m_slot->m_poisoned; }
        T& operator*() { return m_slot->m_value; }
        T* operator->() { return &m_slot->m_value; }

    private:
        Slot* m_slot;
        std::unique_lock<std::mutex> m_lock;
        int m_exceptions_at_start;
    };

    Slot() = default;
    explicit Slot(T value) : m_value(std::move(value)) {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    // Blocks until the mutex is free; check Guard::poisoned() before trusting the value.
    [[nodiscard]] Guard lock() { return Guard(*this); }

private:
    std::mutex m_mutex;
    bool m_poisoned = false;  // written only under m_mutex
    T m_value{};
};

}  // namespace tq
