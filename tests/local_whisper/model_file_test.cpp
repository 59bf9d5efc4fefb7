/*
 * Tests is_local_model_ready, local_model_status and local_model_path on a fake app whose data
 * folder lies in a temporary directory. Readiness needs a file of exactly kModelBytes that starts
 * with the model's header. Status reports that flag together with the path, the file's size and
 * the expected size, and creates the models folder on the way. Path and status return the system's
 * error text when that folder cannot be made.
 */
#include "local_whisper/model_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "lib/fake_app_handle.h"
#include "support/model_dir.h"

namespace tq::local_whisper {
namespace {

class ModelFileTest : public ::testing::Test {
protected:
    ModelFileTest() { app.data_dir = dir.data_dir; }

    testing::ModelDir dir;
    testing::FakeAppHandle app;
};

TEST_F(ModelFileTest, OnlyAFileOfExactlyTheModelSizeWithTheModelsHeaderCountsAsPresent) {
    struct Case {
        std::optional<std::uint64_t> size;  // none: no file at all
        bool header;                        // starts with the model's header; else zeros
        bool ready;
    };
    const Case cases[] = {
        {kModelBytes, true, true},
        {kModelBytes - 1, true, false},
        {kModelBytes + 1, true, false},
        {kModelBytes, false, false},
        {0, false, false},
        {std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.size ? std::to_string(*c.size) : "no file") + (c.header ? " with header" : ""));
        std::filesystem::remove(dir.model());
        // make_model writes a full model, and resizing it cuts or extends the file while the
        // header stays at the start.
        if (c.size && c.header) {
            testing::ModelDir::make_model(dir.model());
            std::filesystem::resize_file(dir.model(), *c.size);
        } else if (c.size) {
            testing::ModelDir::make_file(dir.model(), *c.size);
        }

        EXPECT_EQ(is_local_model_ready(app), c.ready);
        auto status = local_model_status(app);
        ASSERT_TRUE(status) << status.error();
        // The size is 0 when no file exists, and the expected size is kModelBytes in every case.
        EXPECT_EQ(*status, (ModelStatus{c.ready, dir.model().string(), c.size.value_or(0), kModelBytes}));
    }
}

TEST_F(ModelFileTest, AStatusQueryCreatesTheModelsFolder) {
    // The data folder does not exist yet, so the query has to create it and the models folder
    // inside it.
    ASSERT_FALSE(std::filesystem::exists(dir.data_dir));
    auto status = local_model_status(app);
    ASSERT_TRUE(status) << status.error();
    EXPECT_FALSE(status->downloaded);
    EXPECT_EQ(status->bytes, 0u);
    EXPECT_TRUE(std::filesystem::is_directory(dir.models()));

    // An existing folder is fine.
    auto path = local_model_path(app);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, dir.model());
}

TEST_F(ModelFileTest, AFolderWhereTheModelShouldBeIsNoModel) {
    // A directory at the model path is neither ready nor reported as downloaded.
    std::filesystem::create_directories(dir.model() / "inside");
    EXPECT_FALSE(is_local_model_ready(app));
    auto status = local_model_status(app);
    ASSERT_TRUE(status) << status.error();
    EXPECT_FALSE(status->downloaded);
}

TEST_F(ModelFileTest, PathFailuresAreReportedAndReadinessIsFalse) {
    // With no data folder known, path and status return an error, while readiness just reads
    // false.
    app.data_dir.reset();
    EXPECT_EQ(local_model_path(app).error(), "unknown path");
    EXPECT_EQ(local_model_status(app).error(), "unknown path");
    EXPECT_FALSE(is_local_model_ready(app));

    // The models folder cannot be made under a regular file.
    testing::ModelDir::make_file(dir.data_dir, 3);
    app.data_dir = dir.data_dir;
    EXPECT_EQ(local_model_status(app).error(), "Not a directory (os error 20)");
    EXPECT_FALSE(is_local_model_ready(app));
}

TEST_F(ModelFileTest, APathThatIsNotUtf8IsShownWithReplacementCharacters) {
    app.data_dir = dir.root / "caf\xE9";  // Latin-1 bytes, as an older tool may have named the folder
    auto status = local_model_status(app);
    ASSERT_TRUE(status) << status.error();
    // The reported path replaces the invalid byte with U+FFFD (EF BF BD in UTF-8), while the
    // folder on disk is made under the original bytes.
    EXPECT_EQ(status->path, (dir.root / "caf\xEF\xBF\xBD" / "models" / "ggml-base.en.bin").string());
    EXPECT_TRUE(std::filesystem::is_directory(dir.root / "caf\xE9" / "models"));
}

}  // namespace
}  // namespace tq::local_whisper
