// Replacing a file in one step: a failed or killed save leaves the old file whole.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "../support/file_text.h"
#include "../support/temp_dir.h"
#include "platform/atomic_file.h"

namespace tq::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// Counts the direct entries of the folder, without going into subfolders; the tests expect 1, so a
// temporary file left beside the target would show up as a second entry.
std::size_t entries_in(const fs::path& folder) {
    return std::size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Each test gets its own temporary folder, and the path names a file that does not exist yet.
class AtomicFileTest : public ::testing::Test {
protected:
    tq::testing::TempDir dir{"tq-atomic"};
    fs::path file = dir.path() / "settings.json";
};

TEST_F(AtomicFileTest, ReplacesTheContentsAndKeepsThePermissions) {
    ASSERT_TRUE(replace_file_contents(file, "first").has_value());
    EXPECT_EQ(read_file(file), "first");
    // A file that did not exist before is created with owner read and write only (0600).
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(replace_file_contents(file, "").has_value());
    EXPECT_EQ(read_file(file), "");
    // After group read is added by hand, the replacement keeps 0640, so the old file's mode
    // carries over even when the new contents are empty.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST_F(AtomicFileTest, AWriteThatFailsHalfWayLeavesTheOldFileWhole) {
    ASSERT_TRUE(replace_file_contents(file, "the old settings").has_value());
    // A file-size limit makes the write fail part of the way through, as a full disk would.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default, going over RLIMIT_FSIZE raises SIGXFSZ, which ends the process; ignoring it
    // makes the write fail with an error instead.
    auto* previous = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // The old 16-byte contents fit under 4096 bytes, but the new 1 MiB (1 << 20 = 1,048,576 bytes)
    // does not, so the save stops part of the way through.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto result = replace_file_contents(file, std::string(1 << 20, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);

    // The limit and the signal handler are already restored, so a failing assertion here cannot
    // leave them changed for later tests.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "cannot save " + file.string() + ": writing: File too large (os error 27)");
    EXPECT_EQ(read_file(file), "the old settings");
    EXPECT_EQ(entries_in(dir.path()), 1u) << "the temporary file is removed";
}

TEST_F(AtomicFileTest, AProcessKilledDuringSavesLeavesOneWholeVersion) {
    // Each version is 8 MiB, so a save takes long enough for the kill to land during one.
    const std::string a(8 << 20, 'a');
    const std::string b(8 << 20, 'b');
    ASSERT_TRUE(replace_file_contents(file, a).has_value());
    for (int round = 0; round < 3; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child never leaves this loop; only SIGKILL ends it, halfway through some save.
            for (int n = 0;; ++n) (void)replace_file_contents(file, n % 2 ? a : b);
        }
        // The waits are 40, 70 and 100 ms, so each round kills the child at a different point of a
        // save.
        std::this_thread::sleep_for(std::chrono::milliseconds(40 + 30 * round));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::string now = read_file(file);
        EXPECT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
    }
}

TEST_F(AtomicFileTest, AFolderInThePlaceOfTheFileIsAnErrorAndStays) {
    // The subfolder keeps the folder non-empty, so it cannot be replaced and must survive.
    fs::create_directories(file / "inside");
    auto result = replace_file_contents(file, "text");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              "cannot save " + file.string() + ": replacing the file: Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(file / "inside"));
    // The single entry is the folder itself, so the temporary file was removed after the failure.
    EXPECT_EQ(entries_in(dir.path()), 1u);

    // When the parent folder is missing, the save fails earlier, when it creates the temporary
    // file, with ENOENT.
    auto missing = replace_file_contents(dir.path() / "no" / "such.json", "text");
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().find("creating a temporary file: No such file or directory (os error 2)"),
              std::string::npos)
        << missing.error();
}

}  // namespace
}  // namespace tq::platform
