#pragma once
// Owner of one reference to a COM interface: releases it when destroyed or replaced. Move-only;
// which threads may use the interface is the interface's own rule.

#include <unknwn.h>

#include <utility>

namespace tq::platform::windows {

template <typename T>
class ComPtr {
public:
    ComPtr() noexcept = default;
    // Takes over a reference the caller owns.
    explicit ComPtr(T* adopted) noexcept : m_ptr(adopted) {}
    ComPtr(ComPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            reset();
            m_ptr = std::exchange(other.m_ptr, nullptr);
        }
        return *this;
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() { reset(); }

    [[nodiscard]] T* get() const noexcept { return m_ptr; }
    T* operator->() const noexcept { return m_ptr; }
    explicit operator bool() const noexcept { return m_ptr != nullptr; }

    // The out-parameter of a call that hands out a new reference; any reference held is released.
    [[nodiscard]] T** put() noexcept {
        reset();
        return &m_ptr;
    }
    // The same for calls that take void** (CoCreateInstance, QueryInterface, Activate).
    [[nodiscard]] void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

    void reset() noexcept {
        if (T* old = std::exchange(m_ptr, nullptr)) {
            old->Release();
        }
    }

private:
    T* m_ptr = nullptr;
};

}  // namespace tq::platform::windows
