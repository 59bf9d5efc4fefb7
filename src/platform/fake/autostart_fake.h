#pragma once
// In-memory start at login for tests: an on/off flag, a log of the calls, and a failure text that
// every call answers with when set. Thread-safe.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/autostart.h"

namespace tq::platform {

class FakeAutostart : public Autostart {
public:
    std::expected<void, std::string> enable() override { return change("enable", true); }
    std::expected<void, std::string> disable() override { return change("disable", false); }
    std::expected<bool, std::string> is_enabled() override {
        std::lock_guard lock(m_mutex);
        calls.push_back("is_enabled");
        if (fail_with) return std::unexpected(*fail_with);
        return enabled;
    }

    bool enabled = false;
    std::optional<std::string> fail_with;
    std::vector<std::string> calls;

private:
    std::expected<void, std::string> change(const char* call, bool on) {
        std::lock_guard lock(m_mutex);
        calls.push_back(call);
        if (fail_with) return std::unexpected(*fail_with);
        enabled = on;
        return {};
    }
    std::mutex m_mutex;
};

}  // namespace tq::platform
