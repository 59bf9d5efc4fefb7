// libFuzzer target: whatever a page sends, argument extraction answers a value or an error text and
// never crashes, throws or reads out of bounds.
//
// The input is read three ways: as the whole argument object (or, when it is no JSON, as a raw byte
// payload) for every command; as a command picked by the first byte plus a JSON object in the rest;
// and with the parsed value placed under every argument key, so each reader sees arbitrary values.
// Metrics that are accepted must come back unchanged through their JSON form.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/invoke.h"
#include "lib/command_args.h"
#include "lib/json_forms.h"

namespace {

using nlohmann::json;

class NullChannel : public tq::host::Channel {
public:
    explicit NullChannel(std::uint32_t id) : m_id(id) {}
    [[nodiscard]] std::uint32_t id() const override { return m_id; }
    void send(const std::string&) override {}

private:
    std::uint32_t m_id;
};

// Channels 0 to 3 exist; every other id is unknown.
std::shared_ptr<tq::host::Channel> lookup_channel(std::uint32_t id) {
    return id < 4 ? std::make_shared<NullChannel>(id) : nullptr;
}

void check_metrics_round_trip(const tq::SessionMetrics& metrics) {
    auto text = tq::dump_json(tq::json_form(metrics));
    auto again = tq::session_metrics_from_json(json::parse(text));
    if (!again || !(*again == metrics)) std::abort();
}

void extract(const tq::CommandDecl& decl, const tq::host::Payload& payload) {
    tq::host::Invoke call;
    call.command = std::string(decl.name);
    call.payload = payload;
    call.channel = lookup_channel;
    auto values = tq::extract_args(call, decl);
    if (!values) {
        if (values.error().empty()) std::abort();  // a refusal always says why
        return;
    }
    if (values->size() != decl.args.size()) std::abort();
    for (const auto& value : *values) {
        if (const auto* metrics = std::get_if<tq::SessionMetrics>(&value)) check_metrics_round_trip(*metrics);
    }
}

void extract_all(const tq::host::Payload& payload) {
    for (const tq::CommandDecl& decl : tq::kCommandDecls) extract(decl, payload);
}

const std::set<std::string_view>& all_keys() {
    static const std::set<std::string_view> keys = [] {
        std::set<std::string_view> found;
        for (const tq::CommandDecl& decl : tq::kCommandDecls) {
            for (const tq::ArgDecl& arg : decl.args) {
                if (!arg.key.empty()) found.insert(arg.key);
            }
        }
        return found;
    }();
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        json whole = json::parse(data, data + size, nullptr, false);
        if (whole.is_discarded()) {
            extract_all(tq::host::RawPayload{{data, data + size}});
        } else {
            extract_all(whole);
            json spread = json::object();
            for (std::string_view key : all_keys()) spread[std::string(key)] = whole;
            extract_all(spread);
            if (auto metrics = tq::session_metrics_from_json(whole)) check_metrics_round_trip(*metrics);
        }

        if (size > 0) {
            const tq::CommandDecl& decl = tq::kCommandDecls[data[0] % tq::kCommandDecls.size()];
            json rest = json::parse(data + 1, data + size, nullptr, false);
            if (!rest.is_discarded()) extract(decl, rest);
        }
    } catch (...) {
        std::abort();  // nothing may escape extraction
    }
    return 0;
}
