// The JSON key-value store, "plugin:store|<command>". Each store is one JSON object in a file under
// the application data folder; the page opens it by name and then addresses it by a resource id.
//
//   load {path, options?}   -> rid (number). The same path again answers the same rid and keeps
//                              what is in memory. A missing file is an empty store; a file that is
//                              not a JSON object, a folder or an unreadable file is an error that
//                              names the file, and no store is opened (so nothing can overwrite it).
//                              options: an object or null; none of its keys changes anything.
//   get_store {path}        -> rid, or null when that path is not loaded
//   set {rid, key, value}   -> null        get {rid, key}  -> [value, exists] (value null if absent)
//   has {rid, key}          -> boolean     delete {rid, key} -> whether the key was there
//   clear {rid}, reset {rid} -> null (both empty the store: it has no defaults)
//   keys / values / entries ([[key, value], ...]) / length {rid}
//   reload {rid}            -> null; re-reads the file. On failure the entries stay as they were,
//                              and a save is refused until a value changes, so the unreadable file
//                              is not replaced by a save the user did not ask for.
//   save {rid}              -> null; replaces the file atomically (platform/atomic_file.h).
//   set_aside {path}        -> {copy, rid}. Keeps the file as it is, byte for byte, in a new file
//                              beside it ("settings.json.unusable-20261215-101500", "-2" and on when
//                              that is taken) before the page replaces a file or an entry it cannot
//                              use. copy is the copy's path, or null when there is no file. rid is
//                              the open store's, or, when the file could not be loaded, a new empty
//                              store's: so a file that is refused is only ever saved over after a
//                              copy was kept. When no copy can be made, nothing is opened.
//
// Commands run on a thread of their own (call_router.h), one at a time in the order the page sent
// them; a mutex still guards the stores.
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include "common/io_error.h"
#include "host/app_handle.h"
#include "host/plugin_args.h"
#include "host/plugins.h"
#include "host/store_file.h"
#include "platform/atomic_file.h"

namespace tq::host {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

std::expected<ordered_json, std::string> read_store(const fs::path& file) {
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (status.type() == fs::file_type::not_found) return ordered_json::object();
    if (error)
        return std::unexpected("cannot read the store file " + file.string() + ": " + io_error_text(error));
    if (fs::is_directory(status))
        return std::unexpected("the store file " + file.string() + " is a folder, not a file");
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::unexpected("cannot read the store file " + file.string() + ": " +
                               io_error_text(std::error_code(errno, std::system_category())));
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::unexpected("cannot read the store file " + file.string());
    return parse_store_file(file, text.str());
}

struct Store {
    fs::path file;
    ordered_json entries = ordered_json::object();
    // Why the last reload failed; cleared by a change or a successful reload.
    std::optional<std::string> unreadable;
};

class StorePlugin final : public Plugin {
public:
    [[nodiscard]] std::string name() const override { return "store"; }

    bool handle(Invoke& invoke) override {
        const std::string& command = invoke.command;
        PluginArgs args(invoke, name());
        std::lock_guard lock(m_mutex);
        if (command == "load" || command == "get_store" || command == "set_aside") {
            std::string path = args.text("path");
            if (command == "load") {
                const json* options = args.optional("options");
                if (options != nullptr && !options->is_null() && !options->is_object())
                    args.fail("the key options must be an object");
            }
            if (args.rejected(invoke)) return true;
            auto file = store_file(invoke, path);
            if (!file) {
                invoke.resolver->reject(file.error());
                return true;
            }
            auto open = m_by_file.find(*file);
            if (command == "set_aside") {
                set_aside(invoke, *file,
                          open == m_by_file.end() ? std::nullopt : std::optional(open->second));
            } else if (open != m_by_file.end()) {
                invoke.resolver->resolve(json(open->second).dump());
            } else if (command == "get_store") {
                invoke.resolver->resolve("null");
            } else {
                load(invoke, *file);
            }
            return true;
        }

        static const std::set<std::string> kStoreCommands = {"set",     "get",    "has",    "delete",
                                                             "clear",   "reset",  "keys",   "values",
                                                             "entries", "length", "reload", "save"};
        if (!kStoreCommands.contains(command)) return false;
        const std::uint64_t rid = args.whole_number("rid");
        std::string key;
        const json* value = nullptr;
        if (command == "set" || command == "get" || command == "has" || command == "delete")
            key = args.text("key");
        if (command == "set") value = args.value("value");
        if (args.rejected(invoke)) return true;
        auto found = m_stores.find(rid);
        if (found == m_stores.end()) {
            invoke.resolver->reject("no store is open with the resource id " + std::to_string(rid) +
                                    " (load it first)");
            return true;
        }
        Store& store = found->second;
        ordered_json& entries = store.entries;
        ordered_json answer = nullptr;
        if (command == "set") {
            entries[key] = ordered_json(*value);
            store.unreadable.reset();
        } else if (command == "get") {
            auto entry = entries.find(key);
            answer = entry == entries.end() ? ordered_json::array({nullptr, false})
                                            : ordered_json::array({*entry, true});
        } else if (command == "has") {
            answer = entries.contains(key);
        } else if (command == "delete") {
            answer = entries.erase(key) > 0;
            store.unreadable.reset();
        } else if (command == "clear" || command == "reset") {
            entries = ordered_json::object();
            store.unreadable.reset();
        } else if (command == "keys" || command == "values" || command == "entries") {
            answer = ordered_json::array();
            for (const auto& [entry_key, entry_value] : entries.items()) {
                if (command == "keys")
                    answer.push_back(entry_key);
                else if (command == "values")
                    answer.push_back(entry_value);
                else
                    answer.push_back(ordered_json::array({entry_key, entry_value}));
            }
        } else if (command == "length") {
            answer = entries.size();
        } else if (command == "reload") {
            auto read = read_store(store.file);
            if (!read) {
                store.unreadable = read.error();
                invoke.resolver->reject(read.error());
                return true;
            }
            entries = std::move(*read);
            store.unreadable.reset();
        } else if (command == "save") {
            if (auto saved = save(store); !saved) {
                invoke.resolver->reject(saved.error());
                return true;
            }
        }
        invoke.resolver->resolve(answer.dump(-1, ' ', false, json::error_handler_t::replace));
        return true;
    }

private:
    static std::expected<fs::path, std::string> store_file(const Invoke& invoke, const std::string& path) {
        std::optional<fs::path> data_dir = invoke.app != nullptr ? invoke.app->app_data_dir() : std::nullopt;
        if (!data_dir) {
            return std::unexpected(std::string(
                "the application data folder is unknown (neither XDG_DATA_HOME nor HOME is set), so no store "
                "file can be opened"));
        }
        return resolve_store_path(*data_dir, path);
    }

    void load(Invoke& invoke, const fs::path& file) {
        auto entries = read_store(file);
        if (!entries) {
            invoke.resolver->reject(entries.error());
            return;
        }
        const std::uint64_t rid = m_next_rid++;
        m_stores.emplace(rid, Store{file, std::move(*entries), std::nullopt});
        m_by_file.emplace(file, rid);
        invoke.resolver->resolve(json(rid).dump());
    }

    void set_aside(Invoke& invoke, const fs::path& file, std::optional<std::uint64_t> rid) {
        auto copy = keep_copy(file);
        if (!copy) {
            invoke.resolver->reject(copy.error());
            return;
        }
        if (!rid) {
            rid = m_next_rid++;
            m_stores.emplace(*rid, Store{file, ordered_json::object(), std::nullopt});
            m_by_file.emplace(file, *rid);
        }
        json answer = {{"copy", nullptr}, {"rid", *rid}};
        if (*copy) answer["copy"] = (*copy)->string();
        invoke.resolver->resolve(answer.dump(-1, ' ', false, json::error_handler_t::replace));
    }

    // The file's bytes in a new file beside it; nothing (and no error) when there is no file.
    static std::expected<std::optional<fs::path>, std::string> keep_copy(const fs::path& file) {
        std::error_code error;
        const fs::file_status status = fs::status(file, error);
        if (status.type() == fs::file_type::not_found) return std::nullopt;
        const std::string failed = "no copy of the store file " + file.string() + " could be kept";
        if (error) return std::unexpected(failed + ": " + io_error_text(error));
        if (!fs::is_regular_file(status)) return std::unexpected(failed + ": it is not a file");
        const std::string stamp = utc_stamp();
        for (int attempt = 1; attempt <= 100; ++attempt) {
            fs::path copy = file;
            copy += ".unusable-" + stamp + (attempt == 1 ? "" : "-" + std::to_string(attempt));
            if (fs::exists(copy, error)) continue;
            // Never over an existing file: copy_file without an overwrite option refuses one.
            if (fs::copy_file(file, copy, fs::copy_options::none, error)) return copy;
            if (error == std::errc::file_exists) continue;
            const std::string why = io_error_text(error);
            std::error_code ignored;
            fs::remove(copy, ignored);  // a part written before the disk filled up
            return std::unexpected(failed + ": " + why);
        }
        return std::unexpected(failed + ": too many copies of it were made this second");
    }

    static std::string utc_stamp() {
        const std::time_t now = std::time(nullptr);
        std::tm parts{};
#ifdef _WIN32
        gmtime_s(&parts, &now);
#else
        gmtime_r(&now, &parts);
#endif
        char text[32];
        std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
        return text;
    }

    static std::expected<void, std::string> save(const Store& store) {
        if (store.unreadable) {
            return std::unexpected("the store file " + store.file.string() +
                                   " was not saved: it could not be read back (" + *store.unreadable +
                                   "), and no value was changed since");
        }
        std::error_code error;
        fs::create_directories(store.file.parent_path(), error);
        if (error) {
            return std::unexpected("cannot save " + store.file.string() +
                                   ": creating its folder: " + io_error_text(error));
        }
        return platform::replace_file_contents(store.file, store_file_text(store.entries));
    }

    std::mutex m_mutex;
    std::map<std::uint64_t, Store> m_stores;
    std::map<fs::path, std::uint64_t> m_by_file;
    std::uint64_t m_next_rid = 1;
};

}  // namespace

std::unique_ptr<Plugin> store_plugin() { return std::make_unique<StorePlugin>(); }

}  // namespace tq::host
