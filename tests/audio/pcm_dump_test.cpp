/*
 * Checks that `write_owner_only_file` creates or truncates a file readable and writable by its
 * owner only, and refuses anything at the path that is not a plain single-link file of this user.
 * Refused targets are left untouched. Errors are the system message followed by "(os error N)".
 * Each test gets a fresh temporary directory from the fixture.
 */
#include "audio/pcm_dump.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/temp_dir.h"

namespace tq::audio {
namespace {

namespace fs = std::filesystem;

class PcmDumpTest : public ::testing::Test {
protected:
    // Reads the whole file as bytes, so the content comparisons are exact.
    static std::string read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void write(const fs::path& file, const std::string& text) {
        std::ofstream(file, std::ios::binary) << text;
    }

    // Members initialise in declaration order, so `temp` must stay above `dir`, which reads its
    // path.
    testing::TempDir temp{"tq-pcm-dump"};
    fs::path dir = temp.path();
    fs::path path = dir / "tq_last_recording.pcm";
    const std::vector<std::uint8_t> bytes = {1, 2, 3, 4};
};

TEST_F(PcmDumpTest, CreatesOrReplacesTheFileForTheOwnerOnly) {
    ASSERT_TRUE(write_owner_only_file(path, bytes).has_value());
    EXPECT_EQ(read(path), std::string("\x01\x02\x03\x04"));
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // Longer content and wide-open permissions are set first, so the one-byte rewrite shows both
    // truncation and the permissions being reset to owner read and write.
    write(path, "an older and longer recording");
    fs::permissions(path, fs::perms::all);
    ASSERT_TRUE(write_owner_only_file(path, std::vector<std::uint8_t>{9}).has_value());
    EXPECT_EQ(read(path), std::string("\x09"));
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// Someone else may own /tmp's entries: a link placed at the path must not redirect the write.
TEST_F(PcmDumpTest, ALinkAtThePathIsNotFollowed) {
    const fs::path target = dir / "precious";
    write(target, "keep me");
    fs::create_symlink(target, path);
    auto written = write_owner_only_file(path, bytes);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), os_error_text(ELOOP));
    // The exact text pins the errno number this platform uses for ELOOP.
    EXPECT_EQ(written.error(), "Too many levels of symbolic links (os error 40)");
    EXPECT_EQ(read(target), "keep me");

    fs::remove(path);
    // A hard link opens as a regular file, but its link count of 2 fails the check afterwards; the
    // error names the path instead of an os error.
    fs::create_hard_link(target, path);
    written = write_owner_only_file(path, bytes);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "Refusing to write " + path.string() +
                                   ": it is not a regular file of this user with a single link");
    EXPECT_EQ(read(target), "keep me");
}

TEST_F(PcmDumpTest, OtherKindsOfFilesAreRefusedUntouched) {
    // Opening a FIFO without a reader would block; here the system refuses it at once.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Error 6 is ENXIO, which the system returns here without waiting for a reader.
    EXPECT_EQ(write_owner_only_file(path, bytes).error(), "No such device or address (os error 6)");
    fs::remove(path);

    fs::create_directory(path);
    EXPECT_EQ(write_owner_only_file(path, bytes).error(), "Is a directory (os error 21)");
    fs::remove(path);

    EXPECT_EQ(write_owner_only_file(dir / "missing" / "file.pcm", bytes).error(),
              "No such file or directory (os error 2)");

    // Only root can give the file to another user, so this part runs only as root; the file must
    // keep its content.
    if (::geteuid() == 0) {
        write(path, "someone else's");
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(write_owner_only_file(path, bytes).has_value());
        EXPECT_EQ(read(path), "someone else's");
    }
}

}  // namespace
}  // namespace tq::audio
