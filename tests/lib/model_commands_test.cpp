// get_model_status and download_model as the page calls them, through the dispatcher.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dispatch_once.h"
#include "fake_app_handle.h"
#include "lib/app_state.h"
#include "lib/dispatcher.h"
#include "lib/json_forms.h"
#include "local_whisper/model_file.h"
#include "support/model_dir.h"

namespace tq {
namespace {

using local_whisper::kModelBytes;
using nlohmann::json;
using testing::FakeAppHandle;
using testing::FakeResolver;

// Every send throws, which stands for a page that can no longer receive progress messages.
class ThrowingChannel : public testing::FakeChannel {
public:
    using FakeChannel::FakeChannel;
    void send(const std::string&) override { throw std::runtime_error("the page is gone"); }
};

class ModelCommandsTest : public ::testing::Test {
protected:
    ModelCommandsTest() {
        // The commands find the state and data folder through the handle, so both are set before
        // any dispatch.
        app.manage(state);
        app.data_dir = dir.data_dir;
    }

    // Dispatches download_model with channel 3 and waits for its worker task.
    FakeResolver::Answer download(std::shared_ptr<host::Channel> channel) {
        // The Invoke is built by hand because download_model needs a channel. The onProgress
        // payload names channel 3 through the __tqChannel key, and the lookup lambda returns the
        // given channel only for id 3, null for any other id.
        auto resolver = std::make_shared<FakeResolver>();
        host::Invoke call;
        call.command = "download_model";
        call.payload = json{{"onProgress", {{"__tqChannel", 3}}}};
        call.window_label = "main";
        call.resolver = resolver;
        call.app = &app;
        call.channel = [channel](std::uint32_t id) { return id == 3 ? channel : nullptr; };
        // dispatch_command must accept the call. join_spawned then waits for the worker task, so
        // the resolver holds the answer by the time it is read.
        EXPECT_TRUE(dispatch_command(call));
        app.join_spawned();
        auto answers = resolver->answers();
        EXPECT_EQ(answers.size(), 1u);
        // This returns a failing placeholder instead of calling front() on an empty vector; the
        // size check above has already reported the fault.
        return answers.empty() ? FakeResolver::Answer{false, "<no answer>"} : answers.front();
    }

    testing::ModelDir dir;
    FakeAppHandle app;
    std::shared_ptr<AppState> state = std::make_shared<AppState>(audio::create_recorder());
};

TEST_F(ModelCommandsTest, ModelStatusHasItsFourKeysInOrder) {
    // A path containing a backslash and a quote is escaped in place. expected_bytes is kModelBytes
    // printed as an integer.
    EXPECT_EQ(dump_json(json_form(local_whisper::ModelStatus{false, "C:\\m \"x\"", 0, kModelBytes})),
              R"({"downloaded":false,"path":"C:\\m \"x\"","bytes":0,"expected_bytes":147964211})");

    // The expected path is built with the same JSON dump, so its escaping matches whatever the
    // temporary folder name contains.
    const std::string path = json(dir.model().string()).dump();
    auto missing = testing::dispatch_once(app, "get_model_status", json::object());
    EXPECT_TRUE(missing.resolved);
    EXPECT_EQ(missing.text,
              R"({"downloaded":false,"path":)" + path + R"(,"bytes":0,"expected_bytes":147964211})");

    // A file written by make_model reports downloaded true with bytes equal to expected_bytes.
    testing::ModelDir::make_model(dir.model());
    auto present = testing::dispatch_once(app, "get_model_status", json::object());
    EXPECT_TRUE(present.resolved);
    EXPECT_EQ(present.text,
              R"({"downloaded":true,"path":)" + path + R"(,"bytes":147964211,"expected_bytes":147964211})");

    // Without a data folder the model path cannot be formed, and the command is rejected with
    // "unknown path".
    app.data_dir.reset();
    auto unknown = testing::dispatch_once(app, "get_model_status", json::object());
    EXPECT_FALSE(unknown.resolved);
    EXPECT_EQ(unknown.text, "unknown path");
}

TEST_F(ModelCommandsTest, DownloadModelSendsProgressAsJsonIntegersAndEmptiesTheCachedContext) {
    // In Thread mode the download runs on its own thread; download() waits for it through
    // join_spawned.
    app.spawn_mode = FakeAppHandle::SpawnMode::Thread;
    // The model file is already full size, so the only progress message expected is "100".
    testing::ModelDir::make_model(dir.model());
    // A loaded context needs a real model; a stand-in pointer that is never dereferenced shows
    // whether the slot let go of it.
    auto owner = std::make_shared<int>(0);
    *state->local_context.lock() = std::shared_ptr<local_whisper::LocalContext>(
        owner, reinterpret_cast<local_whisper::LocalContext*>(owner.get()));

    auto channel = std::make_shared<testing::FakeChannel>(3);
    auto answer = download(channel);
    EXPECT_TRUE(answer.resolved);
    EXPECT_EQ(answer.text, "null");
    // Progress is sent as a bare JSON integer, with no quotes.
    EXPECT_EQ(channel->messages, std::vector<std::string>{"100"});
    // The aliasing shared_ptr shares owner's control block, so while the slot holds it
    // owner.use_count() is 2. A count of 1 shows the download emptied the cached context.
    EXPECT_EQ(owner.use_count(), 1);

    // A channel that fails to deliver does not fail the download.
    auto failing = download(std::make_shared<ThrowingChannel>(3));
    EXPECT_TRUE(failing.resolved);
    EXPECT_EQ(failing.text, "null");

    app.data_dir.reset();
    auto unknown = download(channel);
    EXPECT_FALSE(unknown.resolved);
    EXPECT_EQ(unknown.text, "unknown path");
    // The single message is still the one from the first download, so the path failed before any
    // progress was sent.
    EXPECT_EQ(channel->messages.size(), 1u);  // nothing sent before the path failed
}

}  // namespace
}  // namespace tq
