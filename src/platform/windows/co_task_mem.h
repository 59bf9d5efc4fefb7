#pragma once
// Owner of a block that a COM or shell call allocated with CoTaskMemAlloc (strings such as known
// folder paths and device ids); frees it with CoTaskMemFree. Any thread; freeing never fails.

#include <objbase.h>

#include <memory>

namespace tq::platform::windows {

struct CoTaskMemDeleter {
    void operator()(void* block) const noexcept { CoTaskMemFree(block); }
};

template <typename T>
using CoTaskMemPtr = std::unique_ptr<T, CoTaskMemDeleter>;

}  // namespace tq::platform::windows
