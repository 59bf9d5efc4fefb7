// A loopback stand-in for the vendor's two HTTPS services, for whole-program dictation checks: the
// transcription API (batch upload, stream token, streaming relay, text clean-up) and the sign-in
// service the page's sign-in client talks to. Both show one self-signed certificate for 127.0.0.1.
//
//   tq_vendor_service --api-port N --auth-port N --cert FILE --origin ORIGIN --jwt-secret SECRET
//                     --transcript TEXT --log FILE --email EMAIL --password PASSWORD
//                     [--token-lifetime SECONDS] [--recognize GRAMMAR_FILE]
//
// A port of 0 lets the system pick one. Writes the certificate to FILE as PEM, prints the API port
// and then the sign-in port, one per line, once both listen, and serves until SIGTERM or SIGINT, each
// connection on a thread of its own. Tokens are HS256 JWTs signed with SECRET: the API takes access
// tokens (role "authenticated") that the sign-in service issued, the sign-in service takes an "apikey"
// header holding an anonymous key (role "anon"). Audio that carries sound is transcribed as TEXT,
// silence as "". With --recognize, audio that carries sound is transcribed as what pocketsphinx
// hears in it among the phrases of the JSGF grammar (tests/fakes/speech_recognizer.h). The log gets
// one line per request: method, path without query, status and a few facts (never a token, password
// or key).
//
// Misbehaviour on request, for whole-program checks of failures: POST /test/control on the API port,
// with the header "x-test-secret" holding SECRET and a JSON body of one of these forms:
//   {"route": "/format", "status": 500}   that route answers the status (CORS preflights still pass)
//   {"route": "/format", "stall": true}   that route reads its requests and holds them, their
//                                         connections open, until the fault is lifted; then they
//                                         get a 503 and nothing else (a held refresh uses no token)
//   {"route": "/format", "drop": true}    that route closes the connection without an answer
//   {"route": "/transcribe/stream", "drop_after_bytes": N}
//                                         the relay closes the connection, without a close frame,
//                                         once a stream has sent N bytes of audio
//   {"route": "/transcribe/stream", "stop_reading_after_bytes": N}
//                                         the relay stops reading, its connection kept open, once a
//                                         stream has sent N bytes of audio, and reads on once the
//                                         fault is lifted; while the fault is set, new connections get
//                                         small segments and the relay's a small receive buffer, so
//                                         that the client's sends soon find no room, as over a network
//   {"transcript": "TEXT"}                the next recording with sound (batch or relay) gives TEXT
//   {"interim": "TEXT"}                   the relay sends TEXT as an interim result on the first audio
//   {"token_lifetime": SECONDS}           the sign-in service's tokens issued from now on live that long
//   {"clear": true}                       all of the above undone, held requests released
// A route is a path of either service: "/auth/v1/token" faults the sign-in service (its token
// refresh and password sign-in), "/auth/v1/user" its user lookup, and the relay's
// "/transcribe/stream" answers its upgrade request with the status, holds it or drops it. CORS
// preflights are never faulted. A fault stays until it is cleared; a route's new fault replaces its
// old one (which lifts a stall: the requests it held are released).

#include <openssl/rand.h>
#include <pthread.h>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/http_service.h"
#include "fakes/jwt.h"
#include "fakes/pcm_level.h"
#include "fakes/speech_recognizer.h"
#include "fakes/stop_signals.h"
#include "fakes/vendor_server.h"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using nlohmann::json;
using tq::fakes::HttpRequest;
using tq::fakes::HttpResponse;
using Clock = std::chrono::system_clock;

constexpr std::string_view kApiMethods = "GET, POST, OPTIONS";
constexpr std::string_view kApiHeaders = "authorization, content-type";
constexpr std::string_view kAuthMethods = "GET, POST, PUT, DELETE, OPTIONS";
constexpr std::string_view kAuthHeaders =
    "apikey, authorization, content-type, x-client-info, x-supabase-api-version";
constexpr std::string_view kUserId = "6f1d2c3b-4a59-4e7d-8c1b-2a3f4e5d6c7b";
constexpr std::string_view kCreatedAt = "2024-01-01T00:00:00Z";

// Thrown by a route with the "drop" fault: its connection is closed without an answer.
struct DropConnection {};

struct Options {
    unsigned short api_port = 0;
    unsigned short auth_port = 0;
    std::string cert_path;
    std::string origin;
    std::string secret;
    std::string transcript;
    std::string log_path;
    std::string email;
    std::string password;
    int token_lifetime = 3600;
    std::string grammar_path;  // recognise speech with this grammar instead of answering `transcript`
};

std::string path_of(const HttpRequest& request) {
    const std::string_view target = request.target();
    return std::string(target.substr(0, target.find('?')));
}

// The value of `name` in the query of the target (no percent decoding: the values used are plain).
std::string query_value(const HttpRequest& request, std::string_view name) {
    const std::string_view target = request.target();
    const std::size_t query = target.find('?');
    if (query == std::string_view::npos) return {};
    std::string_view rest = target.substr(query + 1);
    while (!rest.empty()) {
        const std::string_view pair = rest.substr(0, rest.find('&'));
        rest.remove_prefix(std::min(rest.size(), pair.size() + 1));
        if (pair.substr(0, pair.find('=')) == name && pair.find('=') != std::string_view::npos) {
            return std::string(pair.substr(pair.find('=') + 1));
        }
    }
    return {};
}

std::string bearer_of(const HttpRequest& request) {
    const std::string_view value = request[http::field::authorization];
    constexpr std::string_view kBearer = "Bearer ";
    if (value.size() <= kBearer.size()) return {};
    std::string scheme(value.substr(0, kBearer.size()));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return scheme == "bearer " ? std::string(value.substr(kBearer.size())) : std::string();
}

std::string random_hex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
        throw std::runtime_error("no random bytes");
    }
    std::ostringstream hex;
    for (const char c : raw)
        hex << std::hex << std::setw(2) << std::setfill('0') << (static_cast<unsigned>(c) & 0xFF);
    return hex.str();
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::size_t word_count(const std::string& text) {
    std::istringstream words(text);
    return static_cast<std::size_t>(
        std::distance(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()));
}

// White space collapsed and trimmed, the first letter capitalised, a full stop at the end unless the
// text already ends a sentence.
std::string clean_up(const std::string& text) {
    std::istringstream words(text);
    std::string cleaned;
    for (std::string word; words >> word;) cleaned += (cleaned.empty() ? "" : " ") + word;
    if (cleaned.empty()) return cleaned;
    cleaned[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(cleaned[0])));
    if (std::string_view(".!?").find(cleaned.back()) == std::string_view::npos) cleaned += '.';
    return cleaned;
}

// A value sent by the client, as one word of a log line: anything but letters, digits, '-' and '_'
// shows as '?'.
std::string log_safe(std::string value) {
    for (char& c : value)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '?';
    return value.empty() ? "\"\"" : value;
}

std::string level_facts(const tq::fakes::PcmLevel& level) {
    std::ostringstream facts;
    facts << std::fixed << std::setprecision(2) << "seconds=" << level.seconds << std::setprecision(0)
          << " rms=" << level.rms << " peak=" << level.peak;
    return facts.str();
}

HttpResponse json_response(http::status status, const json& body) {
    HttpResponse response{status, 11};
    response.set(http::field::content_type, "application/json");
    response.set(http::field::cache_control, "no-store");
    response.body() = body.dump();
    response.prepare_payload();
    return response;
}

HttpResponse empty_response(http::status status) {
    HttpResponse response{status, 11};
    response.prepare_payload();
    return response;
}

class Service {
public:
    Service(Options options, tq::fakes::RequestLog& log)
        : m_options(std::move(options)), m_log(log), m_recognizer(open_recognizer(m_options.grammar_path)) {}

    HttpResponse api(const HttpRequest& request) {
        const std::string path = path_of(request);
        std::string facts;
        HttpResponse response =
            path == "/test/control"
                ? control(request, facts)
                : logging_drops(request, path, [&] { return api_route(request, path, facts); });
        tq::fakes::allow_origin(request, response, m_options.origin);
        write_log(request, path, response.result_int(), facts);
        return response;
    }

    HttpResponse auth(const HttpRequest& request) {
        const std::string path = path_of(request);
        std::string facts;
        HttpResponse response =
            logging_drops(request, path, [&] { return auth_route(request, path, facts); });
        tq::fakes::allow_origin(request, response, m_options.origin);
        write_log(request, path, response.result_int(), facts);
        return response;
    }

    // The streaming relay: one configuration message, binary audio, then {"type":"close"}, after which
    // the final transcript goes out and the relay closes the WebSocket.
    void relay(tq::fakes::TlsListener::Stream& stream, const HttpRequest& request) {
        const std::string path = path_of(request);
        beast::error_code ec;
        const auto refuse = [&](http::status status, const json& body, const std::string& facts) {
            HttpResponse response = json_response(status, body);
            response.keep_alive(false);
            http::write(stream, response, ec);
            write_log(request, path, static_cast<unsigned>(status), facts);
        };
        if (path != "/transcribe/stream") {
            refuse(http::status::not_found, {{"error", "Not found"}}, "");
            return;
        }
        try {
            std::string facts;
            if (auto fault = injected_fault(path, facts)) {
                fault->keep_alive(false);
                http::write(stream, *fault, ec);
                write_log(request, path, fault->result_int(), facts);
                return;
            }
        } catch (const DropConnection&) {
            write_log(request, path, 0, "fault=dropped");
            return;
        }
        const std::size_t drop_after = drop_after_bytes(path);
        const auto [stop_reading_after, reading_lifts] = stop_reading_after_bytes(path);
        if (stop_reading_after != 0)
            stream.next_layer().set_option(boost::asio::socket_base::receive_buffer_size(4096), ec);
        bool stopped_reading = false;
        const auto claims = check_access_token(bearer_of(request));
        if (!claims) {
            refuse(http::status::unauthorized, {{"error", "Unauthorized"}, {"message", claims.error()}},
                   "reason=" + token_reason(claims.error()));
            return;
        }
        websocket::stream<tq::fakes::TlsListener::Stream&> ws(stream);
        ws.accept(request, ec);
        if (ec) return;
        std::string audio;
        std::uint32_t sample_rate = 16000;
        std::uint16_t channels = 1;
        std::string outcome = "closed";
        for (std::size_t received = 0;; ++received) {
            beast::flat_buffer buffer;
            ws.read(buffer, ec);
            if (ec) {
                outcome = "dropped";
                break;
            }
            const std::string message = beast::buffers_to_string(buffer.data());
            if (!ws.got_text()) {
                if (audio.empty()) {
                    const std::string interim = interim_text();
                    if (!interim.empty()) {
                        ws.text(true);
                        ws.write(beast::net::buffer(json{{"type", "interim"}, {"text", interim}}.dump()), ec);
                    }
                }
                audio += message;
                if (drop_after != 0 && audio.size() >= drop_after) {
                    write_log(request, path, 101, "fault=dropped");
                    return;  // the connection closes with the stream, without a close frame
                }
                if (stop_reading_after != 0 && !stopped_reading && audio.size() >= stop_reading_after) {
                    stopped_reading = true;
                    hold_reading(reading_lifts);
                }
                continue;
            }
            const json parsed = json::parse(message, nullptr, false);
            const std::string type = parsed.is_object() ? parsed.value("type", "") : "";
            if (received == 0) {
                if (type != "config" || parsed.value("encoding", "") != "linear16") {
                    ws.text(true);
                    ws.write(beast::net::buffer(
                                 json{{"type", "error"}, {"message", "Invalid configuration"}}.dump()),
                             ec);
                    ws.close(websocket::close_code::policy_error, ec);
                    outcome = "bad-config";
                    break;
                }
                sample_rate = parsed.value("sample_rate", 16000u);
                channels = static_cast<std::uint16_t>(parsed.value("channels", 1u));
                continue;
            }
            if (type != "close") continue;
            const auto level = tq::fakes::measure_pcm(audio, sample_rate, channels);
            const auto heard = hear(audio, sample_rate, channels, level);
            if (!heard) {
                ws.text(true);
                ws.write(beast::net::buffer(json{{"type", "error"}, {"message", heard.error()}}.dump()), ec);
                ws.close(websocket::close_code::internal_error, ec);
                outcome = "reason=recognition";
                break;
            }
            const std::string& text = *heard;
            if (!text.empty()) {
                ws.text(true);
                ws.write(beast::net::buffer(json{{"type", "final"}, {"text", text}}.dump()), ec);
            }
            ws.close(websocket::close_code::normal, ec);
            outcome = level_facts(level) + " words=" + std::to_string(word_count(text));
            break;
        }
        write_log(request, path, 101, stopped_reading ? "fault=stopped-reading " + outcome : outcome);
    }

    // Called with true when a relay fault that stops reading is set and with false when none is set
    // any more, each time the faults change.
    void on_reading_fault(std::function<void(bool)> hook) {
        std::lock_guard lock(m_fault_mutex);
        m_reading_fault_hook = std::move(hook);
    }

    // Releases held requests; after this nothing is held any more.
    void stop() {
        {
            std::lock_guard lock(m_fault_mutex);
            m_stopping = true;
        }
        m_fault_cv.notify_all();
    }

private:
    struct Session {
        std::string id;
    };

    // Faults asked for through /test/control.
    std::mutex m_fault_mutex;
    std::condition_variable m_fault_cv;
    std::map<std::string, unsigned> m_fault_status;   // route -> HTTP status
    std::set<std::string> m_stalled;                  // routes that hold their requests
    std::map<std::string, std::uint64_t> m_stall_lifts;  // route -> how often its stall was lifted
    std::set<std::string> m_dropped;                  // routes that close their connections
    std::map<std::string, std::size_t> m_drop_after;  // relay route -> audio bytes before the drop
    std::optional<int> m_token_lifetime;              // replaces --token-lifetime while set
    // Relay route -> the audio bytes it reads before it stops reading.
    std::map<std::string, std::size_t> m_stop_reading_after;
    std::uint64_t m_reading_lifts = 0;  // how often a stop of reading was lifted
    std::function<void(bool)> m_reading_fault_hook;
    std::optional<std::string> m_next_transcript;
    std::string m_interim;
    bool m_stopping = false;

    Options m_options;
    tq::fakes::RequestLog& m_log;
    std::mutex m_mutex;
    std::map<std::string, Session> m_refresh_tokens;            // issued and not yet used
    std::unique_ptr<tq::fakes::SpeechRecognizer> m_recognizer;  // with --recognize

    static std::unique_ptr<tq::fakes::SpeechRecognizer> open_recognizer(const std::string& grammar_path) {
        if (grammar_path.empty()) return nullptr;
        auto recognizer = tq::fakes::SpeechRecognizer::open(grammar_path);
        if (!recognizer) throw std::runtime_error(recognizer.error());
        return std::move(*recognizer);
    }

    // The transcript of a recording: "" for silence; otherwise a one-time transcript asked for
    // through the control route, else the recogniser's words, or the fixed transcript without one.
    std::expected<std::string, std::string> hear(std::string_view pcm, std::uint32_t sample_rate,
                                                 std::uint16_t channels, const tq::fakes::PcmLevel& level) {
        if (!level.has_sound()) return std::string();
        {
            std::lock_guard lock(m_fault_mutex);
            if (m_next_transcript) {
                std::string text = std::move(*m_next_transcript);
                m_next_transcript.reset();
                return text;
            }
        }
        if (!m_recognizer) return m_options.transcript;
        return m_recognizer->recognize(pcm, sample_rate, channels);
    }

    void write_log(const HttpRequest& request, const std::string& path, unsigned status,
                   const std::string& facts) {
        m_log.write(std::string(request.method_string()) + " " + path + " " + std::to_string(status) +
                    (facts.empty() ? "" : " " + facts));
    }

    static std::string token_reason(const std::string& error) {
        std::string reason = error;
        std::replace(reason.begin(), reason.end(), ' ', '-');
        return reason;
    }

    std::expected<json, std::string> check_access_token(const std::string& token) const {
        if (token.empty()) return std::unexpected(std::string("missing token"));
        return tq::fakes::verify_jwt(token, m_options.secret, "authenticated", Clock::now());
    }

    HttpResponse api_route(const HttpRequest& request, const std::string& path, std::string& facts) {
        const bool known = path == "/transcribe" || path == "/transcribe/stream-token" || path == "/format";
        if (!known) return json_response(http::status::not_found, {{"error", "Not found"}});
        const bool preflight = request.method() == http::verb::options &&
                               request.find("access-control-request-method") != request.end();
        if (!preflight) {
            if (auto fault = injected_fault(path, facts)) return std::move(*fault);
        }
        if (request.method() == http::verb::options) {
            HttpResponse response;
            tq::fakes::answer_preflight(request, response, m_options.origin, kApiMethods, kApiHeaders);
            return response;
        }
        const auto claims = check_access_token(bearer_of(request));
        if (!claims) {
            facts = "reason=" + token_reason(claims.error());
            return json_response(http::status::unauthorized,
                                 {{"error", "Unauthorized"}, {"message", claims.error()}});
        }
        if (path == "/transcribe/stream-token" && request.method() == http::verb::get) {
            return empty_response(http::status::no_content);
        }
        if (path == "/transcribe" && request.method() == http::verb::post) return transcribe(request, facts);
        if (path == "/format" && request.method() == http::verb::post) return format(request, facts);
        return json_response(http::status::method_not_allowed, {{"error", "Method not allowed"}});
    }

    std::string interim_text() {
        std::lock_guard lock(m_fault_mutex);
        return m_interim;
    }

    std::size_t drop_after_bytes(const std::string& path) {
        std::lock_guard lock(m_fault_mutex);
        const auto found = m_drop_after.find(path);
        return found == m_drop_after.end() ? 0 : found->second;
    }

    // The audio bytes after which the route's relay stops reading (0: it reads on), and the count of
    // lifts that ends the stop.
    std::pair<std::size_t, std::uint64_t> stop_reading_after_bytes(const std::string& path) {
        std::lock_guard lock(m_fault_mutex);
        const auto found = m_stop_reading_after.find(path);
        return {found == m_stop_reading_after.end() ? 0 : found->second, m_reading_lifts};
    }

    // Holds a relay's reading until the stop in force when its stream began is lifted, or the
    // service stops.
    void hold_reading(std::uint64_t lifts) {
        std::unique_lock lock(m_fault_mutex);
        m_fault_cv.wait(lock, [&] { return m_stopping || m_reading_lifts != lifts; });
    }

    int token_lifetime() {
        std::lock_guard lock(m_fault_mutex);
        return m_token_lifetime.value_or(m_options.token_lifetime);
    }

    // Runs a route; a dropped request is logged (status 0) before its connection is closed.
    template <typename Route>
    HttpResponse logging_drops(const HttpRequest& request, const std::string& path, Route route) {
        try {
            return route();
        } catch (const DropConnection&) {
            write_log(request, path, 0, "fault=dropped");
            throw;
        }
    }

    // The answer of a faulty route, or nothing when the route behaves. A held request waits, with
    // no time limit of its own (the client's limit is what is under test), until its route's stall
    // is lifted or the service stops, then gets a 503.
    std::optional<HttpResponse> injected_fault(const std::string& path, std::string& facts) {
        std::unique_lock lock(m_fault_mutex);
        if (m_stalled.contains(path)) {
            const std::uint64_t lifts = m_stall_lifts[path];
            m_fault_cv.wait(lock, [&] { return m_stopping || m_stall_lifts[path] != lifts; });
            facts = "fault=stalled";
            return json_response(http::status::service_unavailable, {{"error", "Held by the test"}});
        }
        if (m_dropped.contains(path)) throw DropConnection{};
        if (const auto found = m_fault_status.find(path); found != m_fault_status.end()) {
            facts = "fault=status";
            return json_response(static_cast<http::status>(found->second),
                                 {{"error", "Injected by the test"}});
        }
        return std::nullopt;
    }

    HttpResponse control(const HttpRequest& request, std::string& facts) {
        if (request.method() != http::verb::post ||
            std::string(request["x-test-secret"]) != m_options.secret) {
            facts = "reason=secret";
            return json_response(http::status::forbidden, {{"error", "Forbidden"}});
        }
        const json body = json::parse(request.body(), nullptr, false);
        if (!body.is_object())
            return json_response(http::status::bad_request, {{"error", "Expected a JSON object"}});
        const auto flag = [&](const char* key) { return body.contains(key) && body[key] == true; };
        const auto count = [&](const char* key) {
            return body.contains(key) && body[key].is_number_unsigned() && body[key].get<std::size_t>() > 0;
        };
        bool reading_fault = false;
        std::function<void(bool)> reading_fault_hook;
        {
            std::lock_guard lock(m_fault_mutex);
            if (flag("clear")) {
                m_fault_status.clear();
                for (const std::string& route : m_stalled) ++m_stall_lifts[route];
                m_stalled.clear();
                m_dropped.clear();
                m_drop_after.clear();
                if (!m_stop_reading_after.empty()) ++m_reading_lifts;
                m_stop_reading_after.clear();
                m_token_lifetime.reset();
                m_next_transcript.reset();
                m_interim.clear();
                facts = "clear";
            } else if (body.contains("transcript") && body["transcript"].is_string()) {
                m_next_transcript = body["transcript"].get<std::string>();
                facts = "transcript";
            } else if (body.contains("interim") && body["interim"].is_string()) {
                m_interim = body["interim"].get<std::string>();
                facts = "interim";
            } else if (body.contains("token_lifetime")) {
                if (!body["token_lifetime"].is_number_unsigned() ||
                    body["token_lifetime"].get<unsigned>() == 0 ||
                    body["token_lifetime"].get<unsigned>() > 86400) {
                    return json_response(http::status::bad_request,
                                         {{"error", "Expected 1 to 86400 seconds"}});
                }
                m_token_lifetime = body["token_lifetime"].get<int>();
                facts = "token_lifetime=" + std::to_string(*m_token_lifetime);
            } else if (body.contains("route") && body["route"].is_string()) {
                const std::string route = body["route"].get<std::string>();
                const bool drop_after = count("drop_after_bytes");
                const bool stop_reading = count("stop_reading_after_bytes");
                const bool status = body.contains("status") && body["status"].is_number_unsigned() &&
                                    body["status"].get<unsigned>() >= 100 &&
                                    body["status"].get<unsigned>() <= 599;
                if (!flag("stall") && !flag("drop") && !drop_after && !stop_reading && !status) {
                    return json_response(
                        http::status::bad_request,
                        {{"error",
                          "Expected a status, stall, drop, drop_after_bytes or stop_reading_after_bytes"}});
                }
                const bool was_stalled = m_stalled.erase(route) != 0;
                m_fault_status.erase(route);
                m_dropped.erase(route);
                m_drop_after.erase(route);
                // A stop of reading given again, or another fault, lifts the one before.
                if (m_stop_reading_after.erase(route) != 0) ++m_reading_lifts;
                if (flag("stall")) {
                    m_stalled.insert(route);
                    facts = "route=" + route + " stall";
                } else if (flag("drop")) {
                    m_dropped.insert(route);
                    facts = "route=" + route + " drop";
                } else if (drop_after) {
                    m_drop_after[route] = body["drop_after_bytes"].get<std::size_t>();
                    facts = "route=" + route + " drop_after_bytes=" + std::to_string(m_drop_after[route]);
                } else if (stop_reading) {
                    m_stop_reading_after[route] = body["stop_reading_after_bytes"].get<std::size_t>();
                    facts = "route=" + route +
                            " stop_reading_after_bytes=" + std::to_string(m_stop_reading_after[route]);
                } else {
                    m_fault_status[route] = body["status"].get<unsigned>();
                    facts = "route=" + route + " status=" + std::to_string(m_fault_status[route]);
                }
                // A stall given again keeps holding; any other fault lifts it.
                if (was_stalled && !m_stalled.contains(route)) ++m_stall_lifts[route];
            } else {
                return json_response(http::status::bad_request, {{"error", "Unknown control"}});
            }
            reading_fault = !m_stop_reading_after.empty();
            reading_fault_hook = m_reading_fault_hook;
        }
        if (reading_fault_hook) reading_fault_hook(reading_fault);
        m_fault_cv.notify_all();
        return empty_response(http::status::no_content);
    }

    HttpResponse transcribe(const HttpRequest& request, std::string& facts) {
        const auto parts =
            tq::fakes::parse_multipart(std::string(request[http::field::content_type]), request.body());
        std::map<std::string, std::string> fields;
        const tq::fakes::MultipartPart* audio = nullptr;
        for (const auto& part : parts) {
            if (part.name == "audio" || part.name == "file") {
                audio = &part;
            } else {
                fields[part.name] = part.value;
            }
        }
        if (audio == nullptr) {
            facts = "reason=no-audio";
            return json_response(http::status::bad_request, {{"error", "No audio file in the request"}});
        }
        std::string_view samples = audio->value;
        std::uint32_t rate = 16000;
        std::uint16_t channels = 1;
        if (audio->value.starts_with("RIFF")) {
            auto wav = tq::fakes::read_wav(audio->value);
            if (!wav) {
                facts = "reason=bad-wav";
                return json_response(http::status::bad_request,
                                     {{"error", "Unreadable audio: " + wav.error()}});
            }
            samples = wav->samples;
            rate = wav->sample_rate;
            channels = wav->channels;
        } else {
            try {
                if (fields.contains("sample_rate"))
                    rate = static_cast<std::uint32_t>(std::stoul(fields["sample_rate"]));
                if (fields.contains("channels"))
                    channels = static_cast<std::uint16_t>(std::stoul(fields["channels"]));
            } catch (const std::exception&) {
                facts = "reason=bad-fields";
                return json_response(http::status::bad_request,
                                     {{"error", "Invalid sample_rate or channels"}});
            }
        }
        const auto level = tq::fakes::measure_pcm(samples, rate, channels);
        const auto text = hear(samples, rate, channels, level);
        if (!text) {
            facts = level_facts(level) + " reason=recognition";
            return json_response(http::status::internal_server_error, {{"error", text.error()}});
        }
        facts = level_facts(level) + " words=" + std::to_string(word_count(*text)) +
                " language=" + log_safe(fields.contains("language") ? fields["language"] : "-");
        return json_response(http::status::ok, {{"text", *text}});
    }

    HttpResponse format(const HttpRequest& request, std::string& facts) {
        const json body = json::parse(request.body(), nullptr, false);
        if (!body.is_object() || !body.contains("text") || !body["text"].is_string()) {
            facts = "reason=bad-body";
            return json_response(http::status::bad_request, {{"error", "Expected a JSON body with a text"}});
        }
        const std::string cleaned = clean_up(body["text"].get<std::string>());
        const std::string tone =
            body.contains("tone") && body["tone"].is_string() ? body["tone"].get<std::string>() : "";
        facts = "tone=" + (tone.empty() ? std::string("-") : tone) +
                " words=" + std::to_string(word_count(cleaned));
        return json_response(http::status::ok, {{"text", cleaned}});
    }

    // --- the sign-in service ---------------------------------------------------------------------

    static HttpResponse auth_error(http::status status, std::string_view code, std::string_view message) {
        return json_response(
            status, {{"code", static_cast<unsigned>(status)}, {"error_code", code}, {"msg", message}});
    }

    json user() const {
        return {{"id", kUserId},
                {"aud", "authenticated"},
                {"role", "authenticated"},
                {"email", m_options.email},
                {"email_confirmed_at", kCreatedAt},
                {"phone", ""},
                {"confirmed_at", kCreatedAt},
                {"app_metadata", {{"provider", "email"}, {"providers", {"email"}}}},
                {"user_metadata", json::object()},
                {"identities", json::array()},
                {"created_at", kCreatedAt},
                {"updated_at", kCreatedAt},
                {"is_anonymous", false}};
    }

    // A new access token and refresh token for the session; the caller holds no lock.
    json issue_session(const std::string& session_id) {
        const auto now =
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
        const int lifetime = token_lifetime();
        const auto expires_at = now + lifetime;
        const json claims = {{"aud", "authenticated"},
                             {"role", "authenticated"},
                             {"sub", kUserId},
                             {"email", m_options.email},
                             {"iat", now},
                             {"exp", expires_at},
                             {"session_id", session_id},
                             {"aal", "aal1"},
                             {"is_anonymous", false}};
        const std::string refresh_token = random_hex(16);
        {
            std::lock_guard lock(m_mutex);
            m_refresh_tokens[refresh_token] = Session{session_id};
        }
        json session = {{"access_token", tq::fakes::sign_jwt(claims, m_options.secret)},
                        {"token_type", "bearer"},
                        {"expires_in", lifetime},
                        {"expires_at", expires_at},
                        {"refresh_token", refresh_token},
                        {"user", user()}};
        return session;
    }

    HttpResponse auth_route(const HttpRequest& request, const std::string& path, std::string& facts) {
        if (request.method() == http::verb::options) {
            HttpResponse response;
            tq::fakes::answer_preflight(request, response, m_options.origin, kAuthMethods, kAuthHeaders);
            return response;
        }
        if (auto fault = injected_fault(path, facts)) return std::move(*fault);
        const std::string apikey(request["apikey"]);
        if (apikey.empty() || !tq::fakes::verify_jwt(apikey, m_options.secret, "anon", Clock::now())) {
            facts = "reason=apikey";
            return json_response(http::status::unauthorized, {{"message", "Invalid API key"}});
        }
        if (path == "/auth/v1/token" && request.method() == http::verb::post) return token(request, facts);
        if (path == "/auth/v1/user" && request.method() == http::verb::get) {
            const auto claims = check_access_token(bearer_of(request));
            if (!claims) {
                facts = "reason=" + token_reason(claims.error());
                return auth_error(http::status::forbidden, "bad_jwt", "invalid JWT: " + claims.error());
            }
            return json_response(http::status::ok, user());
        }
        if (path == "/auth/v1/logout" && request.method() == http::verb::post) {
            const auto claims = check_access_token(bearer_of(request));
            if (!claims) {
                facts = "reason=" + token_reason(claims.error());
                return auth_error(http::status::unauthorized, "no_authorization",
                                  "This endpoint requires a valid Bearer token");
            }
            // Every scope ends this user's sessions here: the stand-in has one user.
            std::lock_guard lock(m_mutex);
            m_refresh_tokens.clear();
            return empty_response(http::status::no_content);
        }
        return auth_error(http::status::not_found, "not_found", "Not found");
    }

    HttpResponse token(const HttpRequest& request, std::string& facts) {
        const std::string grant = query_value(request, "grant_type");
        facts = "grant=" + (grant.empty() ? std::string("-") : grant);
        const json body = json::parse(request.body(), nullptr, false);
        if (!body.is_object())
            return auth_error(http::status::bad_request, "bad_json", "Could not parse request body as JSON");
        if (grant == "password") {
            const std::string email =
                body.contains("email") && body["email"].is_string() ? body["email"].get<std::string>() : "";
            const std::string password = body.contains("password") && body["password"].is_string()
                                             ? body["password"].get<std::string>()
                                             : "";
            if (lower(email) != lower(m_options.email) || password != m_options.password) {
                facts += " reason=invalid_credentials";
                return auth_error(http::status::bad_request, "invalid_credentials",
                                  "Invalid login credentials");
            }
            return json_response(http::status::ok, issue_session(random_hex(16)));
        }
        if (grant == "refresh_token") {
            const std::string refresh_token =
                body.contains("refresh_token") && body["refresh_token"].is_string()
                    ? body["refresh_token"].get<std::string>()
                    : "";
            std::optional<Session> session;
            {
                std::lock_guard lock(m_mutex);
                if (const auto found = m_refresh_tokens.find(refresh_token);
                    found != m_refresh_tokens.end()) {
                    session = found->second;
                    m_refresh_tokens.erase(found);  // rotated: each refresh token works once
                }
            }
            if (!session) {
                facts += " reason=invalid_grant";
                return auth_error(http::status::bad_request, "refresh_token_not_found",
                                  "Invalid Refresh Token: Refresh Token Not Found");
            }
            return json_response(http::status::ok, issue_session(session->id));
        }
        return auth_error(http::status::bad_request, "validation_failed", "Unsupported grant type");
    }
};

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    try {
        for (int i = 1; i < argc; i += 2) {
            if (i + 1 >= argc) return std::nullopt;
            const std::string key = argv[i];
            const std::string value = argv[i + 1];
            if (key == "--api-port")
                options.api_port = static_cast<unsigned short>(std::stoul(value));
            else if (key == "--auth-port")
                options.auth_port = static_cast<unsigned short>(std::stoul(value));
            else if (key == "--cert")
                options.cert_path = value;
            else if (key == "--origin")
                options.origin = value;
            else if (key == "--jwt-secret")
                options.secret = value;
            else if (key == "--transcript")
                options.transcript = value;
            else if (key == "--log")
                options.log_path = value;
            else if (key == "--email")
                options.email = value;
            else if (key == "--password")
                options.password = value;
            else if (key == "--token-lifetime")
                options.token_lifetime = std::stoi(value);
            else if (key == "--recognize")
                options.grammar_path = value;
            else
                return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (options.cert_path.empty() || options.origin.empty() || options.secret.empty() ||
        options.transcript.empty() || options.log_path.empty() || options.email.empty() ||
        options.password.empty() || options.token_lifetime <= 0) {
        return std::nullopt;
    }
    return options;
}

// Whole or not at all: the program reads the file at each request, perhaps while it is written.
void write_file(const std::string& path, const std::string& text) {
    const std::string partial = path + ".part";
    std::ofstream(partial) << text;
    std::filesystem::rename(partial, path);
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse_options(argc, argv);
    if (!options) {
        std::fprintf(
            stderr,
            "usage: %s --api-port N --auth-port N --cert FILE --origin ORIGIN --jwt-secret SECRET "
            "--transcript TEXT --log FILE --email EMAIL --password PASSWORD [--token-lifetime SECONDS] "
            "[--recognize GRAMMAR_FILE]\n",
            argv[0]);
        return 2;
    }
    sigset_t stop_signals = tq::fakes::block_stop_signals();
    try {
        tq::fakes::RequestLog log(options->log_path);
        if (!log.ok()) throw std::runtime_error("cannot open the log " + options->log_path);
        Service service(*options, log);
        const auto identity = tq::fakes::make_tls_identity();
        using Stream = tq::fakes::TlsListener::Stream;
        tq::fakes::TlsListener api(
            [&](Stream& stream) {
                try {
                    tq::fakes::serve_http_connection(
                        stream, [&](const HttpRequest& request) { return service.api(request); },
                        [&](Stream& upgraded, const HttpRequest& request) {
                            service.relay(upgraded, request);
                        });
                } catch (const DropConnection&) {
                }  // the stream closes here, without an answer
            },
            {.port = options->api_port, .concurrent = true, .identity = identity});
        // Segments of a real network's size, after which the client's kernel sizes its send buffer
        // (over loopback it would take megabytes before a send has to wait).
        service.on_reading_fault([&api](bool on) { api.set_max_segment(on ? 1400 : 0); });
        tq::fakes::TlsListener auth(
            [&](Stream& stream) {
                try {
                    tq::fakes::serve_http_connection(
                        stream, [&](const HttpRequest& request) { return service.auth(request); });
                } catch (const DropConnection&) {
                }  // the stream closes here, without an answer
            },
            {.port = options->auth_port, .concurrent = true, .identity = identity});
        write_file(options->cert_path, identity.ca_pem);
        std::cout << api.port() << '\n' << auth.port() << std::endl;
        int received = 0;
        sigwait(&stop_signals, &received);
        service.stop();
        api.stop();
        auth.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tq_vendor_service: %s\n", e.what());
        return 1;
    }
    return 0;
}
