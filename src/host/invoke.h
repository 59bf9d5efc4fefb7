#pragma once
// One page call as the host hands it to a command handler: the command name, its arguments, who
// called, and the means to answer it exactly once.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace tq::host {

class AppHandle;

// A page sends either one JSON object of arguments or raw bytes (an ArrayBuffer or typed array).
struct RawPayload {
    std::vector<std::uint8_t> bytes;
};
using Payload = std::variant<nlohmann::json, RawPayload>;

// Sends messages to a channel that the page created and passed as an argument.
class Channel {
public:
    virtual ~Channel() = default;
    [[nodiscard]] virtual std::uint32_t id() const = 0;
    virtual void send(const std::string& message_json) = 0;
    // False once the document that made the channel is gone (the page reloaded or went elsewhere):
    // nothing sent on it arrives any more. Any thread.
    [[nodiscard]] virtual bool is_open() const { return true; }
};

// Answers a call. Thread-safe; only the first answer counts.
class Resolver {
public:
    virtual ~Resolver() = default;
    virtual void resolve(const std::string& result_json) = 0;
    virtual void reject(const std::string& error_text) = 0;
};

struct Invoke {
    std::string command;
    Payload payload;
    std::string window_label;
    std::shared_ptr<Resolver> resolver;
    AppHandle* app = nullptr;
    // Looks up the channel with this id among those the calling page created; null when unknown.
    std::function<std::shared_ptr<Channel>(std::uint32_t id)> channel;
};

// The program's command handler. Returns false when it does not know the command; the host then
// answers the page with its own command-not-found error.
using CommandHandler = std::function<bool(Invoke&)>;

// The host's texts for calls it rejects itself.
[[nodiscard]] std::string command_not_found_text(const std::string& command);

}  // namespace tq::host
