#pragma once
// In-memory desktop for tests: settable windows and processes, and a log of everything the program
// asked of it (clipboard, focus requests, synthesiser creation, key presses and releases, typed text,
// synthesiser release) in call order. Each operation can be scripted to fail. Thread-safe.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/utf16.h"
#include "platform/desktop.h"

namespace tq::platform {

class FakeDesktop : public Desktop {
public:
    struct Window {
        std::u16string title;
        std::u16string class_name;
        std::uint32_t process_id = 0;
    };

    // --- what the program sees ---------------------------------------------------------------------
    WindowHandle foreground_window() override {
        std::lock_guard lock(m_mutex);
        return foreground;
    }
    bool set_foreground_window(WindowHandle window) override {
        std::lock_guard lock(m_mutex);
        log.push_back("foreground " + std::to_string(window));
        if (refuse_foreground || !windows.contains(window)) return false;
        foreground = window;
        return true;
    }
    std::u16string window_title(WindowHandle window, std::size_t max_units) override {
        std::lock_guard lock(m_mutex);
        const auto found = windows.find(window);
        return found == windows.end() ? u"" : found->second.title.substr(0, max_units);
    }
    std::u16string window_class(WindowHandle window, std::size_t max_units) override {
        std::lock_guard lock(m_mutex);
        const auto found = windows.find(window);
        return found == windows.end() ? u"" : found->second.class_name.substr(0, max_units);
    }
    std::uint32_t window_process_id(WindowHandle window) override {
        std::lock_guard lock(m_mutex);
        const auto found = windows.find(window);
        return found == windows.end() ? 0 : found->second.process_id;
    }
    std::optional<std::u16string> process_image_path(std::uint32_t process_id,
                                                     std::size_t max_units) override {
        std::lock_guard lock(m_mutex);
        const auto found = process_images.find(process_id);
        if (found == process_images.end() || found->second.size() > max_units) return std::nullopt;
        return found->second;
    }
    std::expected<void, std::string> set_clipboard_text(const std::string& utf8) override {
        std::lock_guard lock(m_mutex);
        log.push_back("clipboard " + utf8);
        if (fail_clipboard) return std::unexpected(*fail_clipboard);
        clipboard = utf8;
        return {};
    }
    std::expected<std::unique_ptr<KeystrokeSynthesizer>, std::string> create_synthesizer() override {
        std::lock_guard lock(m_mutex);
        log.push_back("create");
        if (fail_create) return std::unexpected(*fail_create);
        return std::make_unique<Synthesizer>(*this);
    }

    // Appends a line to the log from outside (a test's sleep, say), so that it shows in order.
    void note(std::string line) {
        std::lock_guard lock(m_mutex);
        log.push_back(std::move(line));
    }
    std::vector<std::string> recorded() {
        std::lock_guard lock(m_mutex);
        return log;
    }

    // --- the scripted desktop (set before use) -------------------------------------------------------
    std::map<WindowHandle, Window> windows;
    std::map<std::uint32_t, std::u16string> process_images;  // a process missing here cannot be opened
    WindowHandle foreground = 0;
    bool refuse_foreground = false;
    std::optional<std::string> fail_clipboard;
    std::optional<std::string> fail_create;
    std::optional<std::string> fail_type;
    std::map<std::string, std::string> fail_press;    // key_name -> failure text
    std::map<std::string, std::string> fail_release;  // key_name -> failure text

    // --- what happened -------------------------------------------------------------------------------
    std::string clipboard;
    // "clipboard <text>", "foreground <handle>", "create", "press <key>", "release <key>",
    // "type <text>", "released synthesizer" (which lets go of keys still down: "let go <key>").
    std::vector<std::string> log;

private:
    class Synthesizer : public KeystrokeSynthesizer {
    public:
        explicit Synthesizer(FakeDesktop& owner) : m_owner(owner) {}
        ~Synthesizer() override {
            std::lock_guard lock(m_owner.m_mutex);
            for (auto key = m_down.rbegin(); key != m_down.rend(); ++key)
                m_owner.log.push_back("let go " + *key);
            m_owner.log.push_back("released synthesizer");
        }
        std::expected<void, std::string> type_text(std::string_view utf8) override {
            std::lock_guard lock(m_owner.m_mutex);
            m_owner.log.push_back("type " + std::string(utf8));
            if (m_owner.fail_type) return std::unexpected(*m_owner.fail_type);
            return {};
        }
        std::expected<void, std::string> press(const Key& key) override {
            std::lock_guard lock(m_owner.m_mutex);
            const std::string name = key_name(key);
            m_owner.log.push_back("press " + name);
            if (auto fail = m_owner.fail_press.find(name); fail != m_owner.fail_press.end()) {
                return std::unexpected(fail->second);
            }
            m_down.push_back(name);
            return {};
        }
        std::expected<void, std::string> release(const Key& key) override {
            std::lock_guard lock(m_owner.m_mutex);
            const std::string name = key_name(key);
            m_owner.log.push_back("release " + name);
            if (auto fail = m_owner.fail_release.find(name); fail != m_owner.fail_release.end()) {
                return std::unexpected(fail->second);
            }
            std::erase(m_down, name);
            return {};
        }

    private:
        FakeDesktop& m_owner;
        std::vector<std::string> m_down;
    };

    std::mutex m_mutex;
};

}  // namespace tq::platform
