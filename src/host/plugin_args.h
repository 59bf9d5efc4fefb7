#pragma once
// Reads the argument object of a plug-in call. The first missing or wrong key becomes the call's
// rejection: "invalid arguments for command plugin:<name>|<command>: <why>". Any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "host/invoke.h"

namespace tq::host {

class PluginArgs {
public:
    PluginArgs(const Invoke& invoke, const std::string& plugin)
        : m_command("plugin:" + plugin + "|" + invoke.command) {
        const nlohmann::json* args = std::get_if<nlohmann::json>(&invoke.payload);
        if (args == nullptr)
            fail("the call carried raw bytes instead of a JSON object");
        else if (!args->is_object())
            fail("the arguments are not a JSON object");
        else
            m_args = args;
    }

    // A key that must be present; JSON null is a value here.
    const nlohmann::json* value(const char* key) {
        const nlohmann::json* found = optional(key);
        if (found == nullptr && m_error.empty()) fail(std::string("the key ") + key + " is missing");
        return found;
    }

    // A key that may be absent; null when it is.
    const nlohmann::json* optional(const char* key) const {
        if (m_args == nullptr) return nullptr;
        auto found = m_args->find(key);
        return found == m_args->end() ? nullptr : &*found;
    }

    std::string text(const char* key) {
        const nlohmann::json* found = value(key);
        if (found == nullptr) return {};
        if (!found->is_string()) {
            fail(std::string("the key ") + key + " must be text");
            return {};
        }
        return found->get<std::string>();
    }

    // Absent or null gives nothing; anything but text is refused.
    std::optional<std::string> optional_text(const char* key) {
        const nlohmann::json* found = optional(key);
        if (found == nullptr || found->is_null()) return std::nullopt;
        if (!found->is_string()) {
            fail(std::string("the key ") + key + " must be text");
            return std::nullopt;
        }
        return found->get<std::string>();
    }

    std::uint64_t whole_number(const char* key) {
        const nlohmann::json* found = value(key);
        if (found == nullptr) return 0;
        if (!found->is_number_integer() || (!found->is_number_unsigned() && found->get<std::int64_t>() < 0)) {
            fail(std::string("the key ") + key + " must be a whole number");
            return 0;
        }
        return found->get<std::uint64_t>();
    }

    void fail(std::string why) {
        if (m_error.empty()) m_error = std::move(why);
    }

    // True (after rejecting the call) when a key was missing or wrong.
    bool rejected(Invoke& invoke) const {
        if (m_error.empty()) return false;
        invoke.resolver->reject("invalid arguments for command " + m_command + ": " + m_error);
        return true;
    }

private:
    std::string m_command;
    const nlohmann::json* m_args = nullptr;
    std::string m_error;
};

}  // namespace tq::host
