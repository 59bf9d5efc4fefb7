#pragma once
// Caps this process's address space for the life of the object (RLIMIT_AS, soft limit), so that a
// model file that makes whisper.cpp allocate gigabytes fails the test instead of the machine.

#include <gtest/gtest.h>

#include <cstdint>

#include <sys/resource.h>

namespace tq::testing {

class MemoryLimit {
public:
    explicit MemoryLimit(std::uint64_t bytes) {
        m_active = ::getrlimit(RLIMIT_AS, &m_saved) == 0;
        if (!m_active) return;
        rlimit capped = m_saved;
        if (m_saved.rlim_max == RLIM_INFINITY || bytes < m_saved.rlim_max) capped.rlim_cur = bytes;
        m_active = ::setrlimit(RLIMIT_AS, &capped) == 0;
        EXPECT_TRUE(m_active) << "could not cap the address space";
    }
    ~MemoryLimit() {
        if (m_active) ::setrlimit(RLIMIT_AS, &m_saved);
    }
    MemoryLimit(const MemoryLimit&) = delete;
    MemoryLimit& operator=(const MemoryLimit&) = delete;

private:
    rlimit m_saved{};
    bool m_active = false;
};

}  // namespace tq::testing
