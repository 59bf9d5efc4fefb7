// The key-value store as the page uses it: files under the data folder, what a bad file, a bad path
// or a bad argument does, and that nothing it refuses is lost or overwritten.

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../support/file_text.h"
#include "../support/temp_dir.h"
#include "host/plugins.h"
#include "host/store_file.h"
#include "plugin_call.h"

namespace tq::host {
namespace {

using nlohmann::json;
using testing::FakeAppHandle;
namespace fs = std::filesystem;

using testing::read_file;

// The parent folders are made first so a file can be placed at any depth, and the stream is binary
// so the bytes land unchanged.
void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class StorePluginTest : public ::testing::Test {
protected:
    // Each test gets its own temporary folder, and the fake app's data folder is a subfolder of it
    // that is not created here.
    StorePluginTest() { app.data_dir = data.path() / "com.example.app"; }

    // Sends one command with its JSON arguments to the store plugin for the fake app; the answer
    // says whether it resolved and carries its text.
    testing::FakeResolver::Answer call(const std::string& command, json args) {
        return testing::plugin_call(*store, app, command, std::move(args));
    }
    // The rid of a successful load.
    json load(const std::string& path) {
        auto answer = call("load", {{"path", path}});
        EXPECT_TRUE(answer.resolved) << answer.text;
        // Parsing without exceptions gives a discarded value for text that is not JSON, so a
        // failed load fails later checks instead of throwing.
        return json::parse(answer.text, nullptr, false);
    }
    // Store paths are relative to the data folder, so this gives where a store of that name lands
    // on disk.
    fs::path file(const std::string& name) const { return *app.data_dir / name; }

    // Members are destroyed in reverse order, so the plugin goes first, then the fake app, and the
    // folder is removed last.
    tq::testing::TempDir data{"tq-store"};
    FakeAppHandle app;
    std::unique_ptr<Plugin> store = store_plugin();
};

TEST_F(StorePluginTest, MissingFileIsAnEmptyStoreAndSaveWritesTheEntries) {
    // A missing file still loads and gives an unsigned resource id, which every later command
    // passes as rid.
    json rid = load("settings.json");
    ASSERT_TRUE(rid.is_number_unsigned());
    EXPECT_FALSE(fs::exists(file("settings.json"))) << "loading alone writes nothing";
    EXPECT_EQ(call("length", {{"rid", rid}}).text, "0");
    // get answers a pair: the value, null when absent, and whether the key exists.
    EXPECT_EQ(call("get", {{"rid", rid}, {"key", "settings"}}).text, "[null,false]");

    json settings = {
        {"language", "fr"}, {"customVocabulary", {"Tallowquill", "ünïcode"}}, {"big", 1ULL << 60}};
    EXPECT_TRUE(call("set", {{"rid", rid}, {"key", "settings"}, {"value", settings}}).resolved);
    // A stored null counts as present, which is why get answers [null,true] below.
    EXPECT_TRUE(call("set", {{"rid", rid}, {"key", "nothing"}, {"value", nullptr}}).resolved)
        << "null is a value";
    EXPECT_EQ(call("get", {{"rid", rid}, {"key", "settings"}}).text, json::array({settings, true}).dump());
    EXPECT_EQ(call("get", {{"rid", rid}, {"key", "nothing"}}).text, "[null,true]");
    ASSERT_TRUE(call("save", {{"rid", rid}}).resolved);

    json on_disk = json::parse(read_file(file("settings.json")));
    EXPECT_EQ(on_disk, (json{{"settings", settings}, {"nothing", nullptr}}));
    // The saved file is readable and writable by its owner only.
    EXPECT_EQ(fs::status(file("settings.json")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // Loading the same path again, or a spelling that resolves to it, returns the existing rid
    // instead of opening a second store.
    EXPECT_EQ(load("settings.json"), rid) << "the same path answers the same store";
    EXPECT_EQ(load("./settings.json"), rid);
    // get_store only looks up an open store; for a path never loaded it answers null and opens
    // nothing.
    EXPECT_EQ(call("get_store", {{"path", "settings.json"}}).text, rid.dump());
    EXPECT_EQ(call("get_store", {{"path", "other.json"}}).text, "null");

    // A new store reads what the first one saved.
    std::unique_ptr<Plugin> fresh = store_plugin();
    auto again = testing::plugin_call(*fresh, app, "load", {{"path", "settings.json"}});
    // entries answers [key, value] pairs in the order the keys were first set.
    auto entries = testing::plugin_call(*fresh, app, "entries", {{"rid", json::parse(again.text)}});
    EXPECT_EQ(json::parse(entries.text),
              json::parse(R"([["settings",)" + settings.dump() + R"(],["nothing",null]])"));
}

TEST_F(StorePluginTest, QueriesAndRemovalsAnswerAsTheyShould) {
    // A nested path is accepted even though its folders do not exist yet.
    json rid = load("sub/folder/s.json");
    for (const char* key : {"b", "a", "c"})
        call("set", {{"rid", rid}, {"key", key}, {"value", std::string(key) + "!"}});
    EXPECT_EQ(call("keys", {{"rid", rid}}).text, R"(["b","a","c"])") << "insertion order";
    EXPECT_EQ(call("values", {{"rid", rid}}).text, R"(["b!","a!","c!"])");
    EXPECT_EQ(call("has", {{"rid", rid}, {"key", "a"}}).text, "true");
    // delete answers whether the key was there, so deleting the same key twice gives true, then
    // false.
    EXPECT_EQ(call("delete", {{"rid", rid}, {"key", "a"}}).text, "true");
    EXPECT_EQ(call("delete", {{"rid", rid}, {"key", "a"}}).text, "false");
    EXPECT_EQ(call("has", {{"rid", rid}, {"key", "a"}}).text, "false");
    ASSERT_TRUE(call("save", {{"rid", rid}}).resolved) << "the folders are made";
    EXPECT_EQ(json::parse(read_file(file("sub/folder/s.json"))), (json{{"b", "b!"}, {"c", "c!"}}));
    // reset leaves the store open but with no entries.
    EXPECT_TRUE(call("reset", {{"rid", rid}}).resolved);
    EXPECT_EQ(call("length", {{"rid", rid}}).text, "0");
    // The file is rewritten behind the store's back, so reload must read it fresh and replace the
    // entries in memory.
    write_file(file("sub/folder/s.json"), R"({"from":"elsewhere"})");
    EXPECT_TRUE(call("reload", {{"rid", rid}}).resolved);
    EXPECT_EQ(call("entries", {{"rid", rid}}).text, R"([["from","elsewhere"]])");
}

TEST_F(StorePluginTest, AFileThatIsNoJsonObjectIsRefusedByNameAndLeftAlone) {
    // Writing a value out recurses once per level: a file this deep would exhaust the stack.
    const std::string deep_file = "{\"a\":" + std::string(300'000, '[') + std::string(300'000, ']') + "}";
    struct Case {
        const char* text;
        const char* error;
    };
    // A fresh plugin per case means no store from an earlier case is already open on the path.
    for (const Case& c :
         {Case{"{\"settings\": {\"language\": \"fr\"", "is not valid JSON"}, Case{"", "is not valid JSON"},
          Case{"[1, 2]", "holds JSON array, not an object"}, Case{"{\"volume\": 5e308}", "number overflow"},
          Case{"\"text\"", "holds JSON string, not an object"},
          Case{deep_file.c_str(), "is nested deeper than 128 levels"}}) {
        SCOPED_TRACE(c.text);
        std::unique_ptr<Plugin> fresh = store_plugin();
        write_file(file("settings.json"), c.text);
        auto answer = testing::plugin_call(*fresh, app, "load", {{"path", "settings.json"}});
        EXPECT_FALSE(answer.resolved);
        // The error must name the full file path as well as the reason.
        EXPECT_NE(answer.text.find(file("settings.json").string()), std::string::npos) << answer.text;
        EXPECT_NE(answer.text.find(c.error), std::string::npos) << answer.text;
        // A refused load leaves no store open for the path, and the last check proves the file's
        // bytes are untouched.
        EXPECT_EQ(testing::plugin_call(*fresh, app, "get_store", {{"path", "settings.json"}}).text, "null");
        EXPECT_EQ(read_file(file("settings.json")), c.text);
    }
}

TEST_F(StorePluginTest, ASaveDoesNotOverwriteAFileThatBrokeUnderAnOpenStoreUntilAValueChanges) {
    json rid = load("settings.json");
    call("set", {{"rid", rid}, {"key", "k"}, {"value", 1}});
    ASSERT_TRUE(call("save", {{"rid", rid}}).resolved);
    // The file breaks after the store saved it, while that store is still open.
    write_file(file("settings.json"), "{ broken by hand");

    auto reload = call("reload", {{"rid", rid}});
    EXPECT_FALSE(reload.resolved);
    EXPECT_NE(reload.text.find("is not valid JSON"), std::string::npos) << reload.text;
    // A failed reload keeps the entries already in memory.
    EXPECT_EQ(call("get", {{"rid", rid}, {"key", "k"}}).text, "[1,true]") << "the entries stay";
    // Nothing has changed since the file broke, so save refuses and the hand-edited file survives.
    auto save = call("save", {{"rid", rid}});
    EXPECT_FALSE(save.resolved);
    EXPECT_NE(save.text.find("was not saved"), std::string::npos) << save.text;
    EXPECT_EQ(read_file(file("settings.json")), "{ broken by hand");

    // A set marks the store changed, after which save may replace the broken file.
    call("set", {{"rid", rid}, {"key", "k"}, {"value", 2}});
    EXPECT_TRUE(call("save", {{"rid", rid}}).resolved) << "a change by the user may replace it";
    EXPECT_EQ(json::parse(read_file(file("settings.json"))), (json{{"k", 2}}));
}

TEST_F(StorePluginTest, SetAsideKeepsTheFileByteForByteBeforeAnythingMayReplaceIt) {
    // Refused at load: the copy comes first, then an empty store that may save over the file.
    const std::string broken = "{\"settings\": {\"language\": \"fr\"\r\n\xff";
    write_file(file("settings.json"), broken);
    // The refused load opens nothing; set_aside is what opens the store here.
    ASSERT_FALSE(call("load", {{"path", "settings.json"}}).resolved);
    auto first = call("set_aside", {{"path", "settings.json"}});
    ASSERT_TRUE(first.resolved) << first.text;
    json answer = json::parse(first.text);
    // The answer holds the copy's full path and the rid of the store it opened.
    const fs::path copy = answer["copy"].get<std::string>();
    EXPECT_EQ(copy.parent_path(), *app.data_dir);
    EXPECT_TRUE(copy.filename().string().starts_with("settings.json.unusable-")) << copy;
    EXPECT_EQ(read_file(copy), broken);
    // The copy carries the same permission bits as the original file.
    EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all,
              fs::status(file("settings.json")).permissions() & fs::perms::all);
    EXPECT_EQ(read_file(file("settings.json")), broken) << "the file stays until a save";
    EXPECT_EQ(call("get_store", {{"path", "settings.json"}}).text, answer["rid"].dump());
    EXPECT_EQ(call("length", {{"rid", answer["rid"]}}).text, "0");

    // Again, now that the store is open: the same store, and a second copy beside the first.
    auto second = json::parse(call("set_aside", {{"path", "settings.json"}}).text);
    EXPECT_EQ(second["rid"], answer["rid"]);
    EXPECT_NE(second["copy"], answer["copy"]);
    EXPECT_EQ(read_file(second["copy"].get<std::string>()), broken);

    call("set", {{"rid", answer["rid"]}, {"key", "settings"}, {"value", {{"language", "auto"}}}});
    ASSERT_TRUE(call("save", {{"rid", answer["rid"]}}).resolved);
    EXPECT_EQ(json::parse(read_file(file("settings.json"))), (json{{"settings", {{"language", "auto"}}}}));
    // Saving replaces only the store file; the copy set aside keeps the broken bytes.
    EXPECT_EQ(read_file(copy), broken);

    // No file: nothing to keep, and the store opens empty.
    auto none = json::parse(call("set_aside", {{"path", "new.json"}}).text);
    // A missing file gives a null copy and still opens an empty store.
    EXPECT_TRUE(none["copy"].is_null());
    EXPECT_EQ(call("get_store", {{"path", "new.json"}}).text, none["rid"].dump());

    // A copy that cannot be made opens nothing, so nothing can save over the file.
    fs::create_directories(file("folder.json"));
    auto folder = call("set_aside", {{"path", "folder.json"}});
    EXPECT_FALSE(folder.resolved);
    EXPECT_EQ(folder.text, "no copy of the store file " + file("folder.json").string() +
                               " could be kept: it is not a file");
    EXPECT_EQ(call("get_store", {{"path", "folder.json"}}).text, "null");
    // set_aside refuses a path leaving the data folder, as load does.
    EXPECT_FALSE(call("set_aside", {{"path", "../x.json"}}).resolved);
}

TEST_F(StorePluginTest, AFolderOrAnUnreadableFileIsAnErrorAndNothingIsLost) {
    fs::create_directories(file("folder.json"));
    auto folder = call("load", {{"path", "folder.json"}});
    EXPECT_FALSE(folder.resolved);
    EXPECT_NE(folder.text.find("is a folder, not a file"), std::string::npos) << folder.text;

    if (::geteuid() != 0) {  // root reads anything
        write_file(file("locked.json"), R"({"kept":true})");
        // With every permission bit cleared the load cannot read the file; the owner bits are
        // restored so the contents can be checked and the folder removed.
        fs::permissions(file("locked.json"), fs::perms::none);
        auto locked = call("load", {{"path", "locked.json"}});
        EXPECT_FALSE(locked.resolved);
        EXPECT_NE(locked.text.find("Permission denied (os error 13)"), std::string::npos) << locked.text;
        fs::permissions(file("locked.json"), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(read_file(file("locked.json")), R"({"kept":true})");
    }

    // A store whose file was replaced by a folder: the save fails and the folder stays.
    json rid = load("later.json");
    call("set", {{"rid", rid}, {"key", "k"}, {"value", 1}});
    fs::create_directories(file("later.json") / "inside");
    auto save = call("save", {{"rid", rid}});
    EXPECT_FALSE(save.resolved);
    EXPECT_NE(save.text.find("cannot save " + file("later.json").string()), std::string::npos) << save.text;
    EXPECT_TRUE(fs::is_directory(file("later.json") / "inside"));
    // Save's temporary files start with a dot, so a failed save must leave no dot-named entry
    // behind.
    for (const auto& entry : fs::directory_iterator(*app.data_dir))
        EXPECT_FALSE(entry.path().filename().string().starts_with("."))
            << "a temporary file was left: " << entry.path();
}

TEST_F(StorePluginTest, PathsThatLeaveTheDataFolderAreRefused) {
    const fs::path base = "/data/app";
    // Refused forms: any .. step with either slash, absolute, drive-letter and UNC paths,
    // drive-relative C:x.json, an empty name, a name ending in a folder or naming the folder
    // itself, and a colon naming a stream.
    for (const char* name :
         {"../settings.json", "a/../../x.json", "..", "sub\\..\\..\\x.json", "/etc/passwd",
          "\\\\server\\share\\x", "C:\\x.json", "C:x.json", "", "sub/", ".", "x.json:stream"}) {
        SCOPED_TRACE(name);
        auto resolved = resolve_store_path(base, name);
        EXPECT_FALSE(resolved.has_value()) << resolved.value_or("");
    }
    EXPECT_EQ(resolve_store_path(base, "settings.json"), base / "settings.json");
    // Both slash kinds separate steps, and . steps and the empty step between doubled slashes are
    // dropped.
    EXPECT_EQ(resolve_store_path(base, "./a//b\\c.json"), base / "a" / "b" / "c.json");
    EXPECT_EQ(resolve_store_path(base, "..hidden.json"), base / "..hidden.json") << "only a whole step is ..";

    auto escape = call("load", {{"path", "../outside.json"}});
    EXPECT_FALSE(escape.resolved);
    // The refusal quotes the path exactly as given.
    EXPECT_EQ(escape.text,
              "the store path \"../outside.json\" is refused: it must not leave the application data folder");
}

TEST_F(StorePluginTest, BadArgumentsAreRejectedAndChangeNothing) {
    json rid = load("settings.json");
    call("set", {{"rid", rid}, {"key", "k"}, {"value", "kept"}});
    struct Case {
        const char* command;
        json args;
        std::string error;
    };
    // Each bad call is rejected with an exact message naming the command as plugin:store|name, the
    // key at fault and what was wrong with it; a well-formed rid with no open store gets its own
    // message.
    for (const Case& c : {
             Case{"set",
                  {{"rid", rid}, {"key", "k"}},
                  "invalid arguments for command plugin:store|set: the key value is missing"},
             Case{"set",
                  {{"rid", rid}, {"key", 7}, {"value", 1}},
                  "invalid arguments for command plugin:store|set: the key key must be text"},
             Case{"get",
                  {{"key", "k"}},
                  "invalid arguments for command plugin:store|get: the key rid is missing"},
             Case{"get",
                  {{"rid", "1"}, {"key", "k"}},
                  "invalid arguments for command plugin:store|get: the key rid must be a whole number"},
             Case{"save", {{"rid", 99}}, "no store is open with the resource id 99 (load it first)"},
             Case{"load", json::array({"settings.json"}),
                  "invalid arguments for command plugin:store|load: the arguments are not a JSON object"},
             Case{"load",
                  {{"path", "x.json"}, {"options", 3}},
                  "invalid arguments for command plugin:store|load: the key options must be an object"},
         }) {
        SCOPED_TRACE(c.command + (" " + c.args.dump()));
        auto answer = call(c.command, c.args);
        EXPECT_FALSE(answer.resolved);
        EXPECT_EQ(answer.text, c.error);
    }
    // The rejected set left the existing entry and the count as they were.
    EXPECT_EQ(call("get", {{"rid", rid}, {"key", "k"}}).text, R"(["kept",true])");
    EXPECT_EQ(call("length", {{"rid", rid}}).text, "1");

    auto resolver = std::make_shared<testing::FakeResolver>();
    // The Invoke is built by hand so the result of handle can be seen: false means the plugin did
    // not take the command.
    Invoke unknown{"compact", json::object(), "main", resolver, &app, {}};
    EXPECT_FALSE(store->handle(unknown)) << "an unknown command is left to the host";

    // A fake app with no data folder set cannot resolve any store path.
    FakeAppHandle homeless;
    auto no_home = testing::plugin_call(*store, homeless, "load", {{"path", "settings.json"}});
    EXPECT_FALSE(no_home.resolved);
    EXPECT_NE(no_home.text.find("application data folder is unknown"), std::string::npos) << no_home.text;
}

}  // namespace
}  // namespace tq::host
