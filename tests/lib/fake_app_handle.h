/*
 * Each fake stores what it is asked in public fields that a test reads afterwards, and an optional
 * fail_with or tray_fail_with text makes the matching calls return that error instead.
 * FakeAppHandle ties them together: it hands out FakeWindows registered by add_window, builds a
 * FakeTrayIcon, keeps managed state keyed by type, and delivers emitted events to listeners.
 * Spawned and main-thread tasks run as spawn_mode decides or when a test calls run_spawned or
 * run_main_thread_tasks. Thread tasks are joined by join_spawned or the destructor. FakeResolver
 * and FakeChannel collect a call's answers and channel messages under their own mutexes.
 */
#pragma once
// In-memory AppHandle for tests: records what the program asks of the host (events, tray, windows,
// exits, spawned tasks) and lets a test set what the host would answer. Thread-safe where the real
// host is: emit, spawn and the records may be used from several threads.

#include <any>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <utility>
#include <vector>

#include "host/app_handle.h"
#include "host/context.h"
#include "host/invoke.h"

namespace tq::testing {

// Window fake: show, hide and set_focus log their name first, then either fail with fail_with or
// change visible or focused.
class FakeWindow : public host::WebviewWindow {
public:
    explicit FakeWindow(std::string label, bool initially_visible = false)
        : visible(initially_visible), m_label(std::move(label)) {}

    [[nodiscard]] std::string label() const override { return m_label; }
    std::expected<void, std::string> show() override {
        calls.push_back("show");
        // The log entry comes before the failure check, so calls also lists attempts that failed.
        if (fail_with) return std::unexpected(*fail_with);
        visible = true;
        return {};
    }
    std::expected<void, std::string> hide() override {
        calls.push_back("hide");
        if (fail_with) return std::unexpected(*fail_with);
        visible = false;
        return {};
    }
    std::expected<void, std::string> set_focus() override {
        calls.push_back("set_focus");
        if (fail_with) return std::unexpected(*fail_with);
        focused = true;
        return {};
    }
    // Not logged in calls; it only reports visible or the failure.
    std::expected<bool, std::string> is_visible() override {
        if (fail_with) return std::unexpected(*fail_with);
        return visible;
    }
    // Only the latest handler is kept; a second registration replaces the first.
    void on_window_event(std::function<void(const host::WindowEvent&)> handler) override {
        event_handler = std::move(handler);
    }
    void eval_script(const std::string& script) override { scripts.push_back(script); }

    // Delivers a window event as the GUI thread would; answers whether a close was prevented.
    bool send(host::WindowEventKind kind) {
        bool prevent = false;
        // Only CloseRequested carries a pointer to prevent, so a handler can veto a close; for
        // other kinds the pointer is null and send answers false.
        host::WindowEvent event{kind, kind == host::WindowEventKind::CloseRequested ? &prevent : nullptr};
        if (event_handler) event_handler(event);
        return prevent;
    }

    bool visible = false;
    bool focused = false;
    std::optional<std::string> fail_with;  // every window call fails with this text when set
    std::vector<std::string> calls;        // "show", "hide", "set_focus" in call order
    std::vector<std::string> scripts;
    std::function<void(const host::WindowEvent&)> event_handler;

private:
    std::string m_label;
};

class FakeTrayIcon : public host::TrayIcon {
public:
    // With fail_with set nothing is recorded, so icons lists only the images that were accepted.
    std::expected<void, std::string> set_icon_png(const std::vector<std::uint8_t>& png) override {
        if (fail_with) return std::unexpected(*fail_with);
        icons.push_back(png);
        return {};
    }
    std::optional<std::string> fail_with;
    std::vector<std::vector<std::uint8_t>> icons;  // every image set, in order
};

// Records the one answer a call gets (and any extra, which would be a fault).
class FakeResolver : public host::Resolver {
public:
    void resolve(const std::string& result_json) override { record(true, result_json); }
    void reject(const std::string& error_text) override { record(false, error_text); }

    struct Answer {
        bool resolved;
        std::string text;  // the JSON result or the error text
    };
    // Returns a copy taken under the lock, so a test can read while a worker thread may still be
    // answering.
    [[nodiscard]] std::vector<Answer> answers() const {
        std::lock_guard lock(m_mutex);
        return m_answers;
    }

private:
    void record(bool resolved, const std::string& text) {
        std::lock_guard lock(m_mutex);
        m_answers.push_back({resolved, text});
    }
    mutable std::mutex m_mutex;
    std::vector<Answer> m_answers;
};

// Channel fake carrying the id the dispatcher looks up; send appends under m_mutex because worker
// tasks may send.
class FakeChannel : public host::Channel {
public:
    explicit FakeChannel(std::uint32_t id) : m_id(id) {}
    [[nodiscard]] std::uint32_t id() const override { return m_id; }
    void send(const std::string& message_json) override {
        std::lock_guard lock(m_mutex);
        messages.push_back(message_json);
    }
    std::vector<std::string> messages;

private:
    std::uint32_t m_id;
    std::mutex m_mutex;
};

// Thrown by exit_now(), which must not return.
struct ExitNow {
    // The code passed to exit_now, for the test that catches it.
    int code;
};

class FakeAppHandle : public host::AppHandle {
public:
    // How spawn() runs a task: at once on the caller's thread, kept until run_spawned(), or on a
    // thread of its own (joined by join_spawned() or the destructor).
    enum class SpawnMode { Inline, Queued, Thread };

    FakeAppHandle() = default;
    explicit FakeAppHandle(host::Context context) : m_context(std::move(context)) {}
    // Joining here keeps Thread-mode tasks from running on after the handle they may call back
    // into is gone.
    ~FakeAppHandle() override { join_spawned(); }

    // State is keyed by typeid(T), so it is found only under that exact type; managing a second
    // value of the same T replaces the first.
    template <typename T>
    void manage(std::shared_ptr<T> state) {
        m_state[std::type_index(typeid(T))] = std::move(state);
    }
    // Replaces any window already under that label; get_webview_window answers nullptr for labels
    // never added.
    std::shared_ptr<FakeWindow> add_window(const std::string& label, bool visible = false) {
        auto window = std::make_shared<FakeWindow>(label, visible);
        windows[label] = window;
        return window;
    }

    [[nodiscard]] const host::Context& context() const override { return m_context; }
    [[nodiscard]] std::shared_ptr<host::WebviewWindow> get_webview_window(std::string_view label) override {
        auto found = windows.find(std::string(label));
        return found == windows.end() ? nullptr : found->second;
    }
    [[nodiscard]] std::optional<std::filesystem::path> app_data_dir() const override { return data_dir; }

    // On tray_fail_with nothing is recorded; otherwise each call stores its config and a new
    // FakeTrayIcon, replacing the previous tray.
    std::expected<std::shared_ptr<host::TrayIcon>, std::string> build_tray(host::TrayConfig config) override {
        if (tray_fail_with) return std::unexpected(*tray_fail_with);
        tray_config = std::move(config);
        tray = std::make_shared<FakeTrayIcon>();
        return tray;
    }

    void emit(std::string_view event, const std::string& payload_json) override {
        // Handlers are copied under the lock and called after it is released, so a handler may
        // emit or listen again without deadlocking on the non-recursive mutex.
        std::vector<std::function<void(const std::string&)>> handlers;
        {
            std::lock_guard lock(m_mutex);
            emitted.emplace_back(std::string(event), payload_json);
            auto range = m_listeners.equal_range(std::string(event));
            for (auto it = range.first; it != range.second; ++it) handlers.push_back(it->second);
        }
        for (auto& handler : handlers) handler(payload_json);
    }
    void listen_any(std::string_view event, std::function<void(const std::string&)> handler) override {
        std::lock_guard lock(m_mutex);
        m_listeners.emplace(std::string(event), std::move(handler));
    }
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> emitted_events() const {
        std::lock_guard lock(m_mutex);
        return emitted;
    }

    // exit and request_exit_without_code only record; exit_now must not return, so it throws
    // ExitNow, which a test can catch to read the code.
    void exit(int code) override { exit_codes.push_back(code); }
    void request_exit_without_code() override { ++exit_requests_without_code; }
    [[noreturn]] void exit_now(int code) override { throw ExitNow{code}; }

    // Inline runs the task before spawn returns, Queued leaves it for run_spawned, and Thread
    // starts it on a new std::thread.
    void spawn(std::function<void()> task) override {
        switch (spawn_mode) {
            case SpawnMode::Inline:
                task();
                return;
            case SpawnMode::Queued: {
                std::lock_guard lock(m_mutex);
                m_queued.push_back(std::move(task));
                return;
            }
            case SpawnMode::Thread: {
                std::lock_guard lock(m_mutex);
                // Constructing the std::thread in place starts the task immediately.
                m_threads.emplace_back(std::move(task));
                return;
            }
        }
    }
    // Main-thread tasks are kept until run_main_thread_tasks().
    void run_on_main_thread(std::function<void()> task) override {
        std::lock_guard lock(m_mutex);
        m_main_tasks.push_back(std::move(task));
    }
    [[nodiscard]] std::shared_ptr<platform::GuiRunner> gui_runner() override { return gui; }
    std::size_t run_main_thread_tasks() {
        // Swapping the queue out first means tasks posted while these run wait for the next call
        // instead of running now.
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(m_mutex);
            tasks.swap(m_main_tasks);
        }
        for (auto& task : tasks) task();
        return tasks.size();
    }

    // Runs the queued tasks in order; answers how many ran.
    std::size_t run_spawned() {
        std::size_t ran = 0;
        // Tasks are taken one at a time under the lock and run outside it, so tasks that a queued
        // task spawns in Queued mode also run in this loop and are counted.
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(m_mutex);
                if (m_queued.empty()) return ran;
                task = std::move(m_queued.front());
                m_queued.pop_front();
            }
            task();
            ++ran;
        }
    }
    [[nodiscard]] std::size_t queued_tasks() const {
        std::lock_guard lock(m_mutex);
        return m_queued.size();
    }
    void join_spawned() {
        // Threads started while these are being joined are left for a later call.
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(m_mutex);
            threads.swap(m_threads);
        }
        for (auto& thread : threads) thread.join();
    }

    SpawnMode spawn_mode = SpawnMode::Inline;
    std::map<std::string, std::shared_ptr<FakeWindow>> windows;
    std::optional<std::filesystem::path> data_dir;
    std::optional<std::string> tray_fail_with;
    std::optional<host::TrayConfig> tray_config;
    std::shared_ptr<FakeTrayIcon> tray;
    std::vector<int> exit_codes;
    int exit_requests_without_code = 0;
    std::shared_ptr<platform::GuiRunner> gui;                  // what gui_runner() answers; none by default
    std::vector<std::pair<std::string, std::string>> emitted;  // (event, payload); read via emitted_events()

protected:
    // Answers the map filled by manage.
    [[nodiscard]] const std::map<std::type_index, std::any>& managed_state() const override {
        return m_state;
    }

private:
    host::Context m_context;
    // Each std::any holds the shared_ptr<T> given to manage.
    std::map<std::type_index, std::any> m_state;
    mutable std::mutex m_mutex;
    // A multimap lets several listeners share one event name; each emit reaches all of them in the
    // order they were added.
    std::multimap<std::string, std::function<void(const std::string&)>> m_listeners;
    std::deque<std::function<void()>> m_queued;
    std::deque<std::function<void()>> m_main_tasks;
    std::vector<std::thread> m_threads;
};

}  // namespace tq::testing
