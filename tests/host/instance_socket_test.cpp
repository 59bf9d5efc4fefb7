// Where the single-instance socket lives and who may talk over it: a folder only this user can
// reach, and the peer's user checked on a connected socket.

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "host/qt/process_env.h"

namespace tq::host {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using tq::testing::TempDir;

std::optional<uid_t> nobody_uid() {
    if (::geteuid() != 0) return std::nullopt;
    const passwd* nobody = ::getpwnam("nobody");
    return nobody != nullptr ? std::optional<uid_t>(nobody->pw_uid) : std::nullopt;
}

struct stat stat_of(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info;
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        set(value);
    }
    ~ScopedEnv() { set(m_old); }

private:
    void set(const std::optional<std::string>& value) {
        if (value)
            ::setenv(m_name, value->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(PrivateFolderTest, IsCreatedClosedToOthersAndAcceptedAgain) {
    TempDir temp("tq-private");
    const fs::path folder = temp.path() / "instance";
    ASSERT_TRUE(make_private_folder(folder).has_value());
    struct stat info = stat_of(folder);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_TRUE(make_private_folder(folder).has_value()) << "a second start finds its own folder";
}

TEST(PrivateFolderTest, AFolderOthersCanReachOrOwnIsRefusedAndLeftAsItIs) {
    TempDir temp("tq-private");
    const fs::path target = temp.path() / "target";
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    struct Case {
        std::string name;
        std::function<bool(const fs::path&)> make;  // false: cannot be set up here (skipped)
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"group-readable",
         [](const fs::path& p) { return ::mkdir(p.c_str(), 0700) == 0 && ::chmod(p.c_str(), 0750) == 0; },
         "is open to other users (mode 750)"},
        {"world-writable",
         [](const fs::path& p) { return ::mkdir(p.c_str(), 0700) == 0 && ::chmod(p.c_str(), 0703) == 0; },
         "is open to other users (mode 703)"},
        {"owned-by-nobody",
         [](const fs::path& p) {
             auto nobody = nobody_uid();
             return nobody && ::mkdir(p.c_str(), 0700) == 0 && ::chown(p.c_str(), *nobody, gid_t(-1)) == 0;
         },
         "belongs to another user"},
        {"symlink", [&](const fs::path& p) { return ::symlink(target.c_str(), p.c_str()) == 0; },
         "is not a folder"},
        {"file",
         [](const fs::path& p) {
             FILE* file = std::fopen(p.c_str(), "w");
             return file != nullptr && std::fclose(file) == 0;
         },
         "is not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = temp.path() / c.name;
        if (!c.make(path)) {
            std::fprintf(stderr, "skipped %s: needs root and a user \"nobody\"\n", c.name.c_str());
            continue;
        }
        struct stat before = stat_of(path);
        auto made = make_private_folder(path);
        ASSERT_FALSE(made.has_value());
        EXPECT_EQ(made.error(), path.string() + " " + c.reason);
        struct stat after = stat_of(path);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
    }
}

TEST(InstanceSocketTest, IsAFullPathInAPrivateFolder) {
    TempDir temp("tq-socket");
    const fs::path runtime = temp.path() / "runtime";
    const fs::path open_runtime = temp.path() / "open-runtime";
    const fs::path tmp = temp.path() / "tmp";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(open_runtime.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(open_runtime.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(tmp.c_str(), 0777), 0);
    ScopedEnv tmpdir("TMPDIR", tmp.string());
    const std::string uid = std::to_string(::geteuid());
    const fs::path fallback = tmp / ("com.example.app-" + uid) / "com.example.app.instance";

    struct Case {
        std::optional<std::string> runtime_dir;
        fs::path expected;
    };
    const std::vector<Case> cases = {
        {runtime.string(), runtime / "com.example.app.instance"},
        {std::nullopt, fallback},
        {open_runtime.string(), fallback},
        {"relative/runtime", fallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.runtime_dir.value_or("XDG_RUNTIME_DIR unset"));
        ScopedEnv runtime_dir("XDG_RUNTIME_DIR", c.runtime_dir);
        auto name = instance_socket_name("com.example.app");
        ASSERT_TRUE(name.has_value()) << name.error();
        EXPECT_EQ(*name, c.expected.string());
        EXPECT_TRUE(fs::path(*name).is_absolute());
        EXPECT_TRUE(check_private_folder(fs::path(*name).parent_path()).has_value());
    }
}

TEST(InstanceSocketTest, AFallbackFolderTakenByAnotherUserIsRefused) {
    auto nobody = nobody_uid();
    if (!nobody) GTEST_SKIP() << "needs root and a user \"nobody\"";
    TempDir temp("tq-socket");
    ScopedEnv tmpdir("TMPDIR", temp.path().string());
    ScopedEnv runtime_dir("XDG_RUNTIME_DIR", std::nullopt);
    // Another user got there first with the name this user would take.
    const fs::path squatted = temp.path() / ("com.example.app-" + std::to_string(::geteuid()));
    ASSERT_EQ(::mkdir(squatted.c_str(), 0700), 0);
    ASSERT_EQ(::chown(squatted.c_str(), *nobody, gid_t(-1)), 0);
    auto name = instance_socket_name("com.example.app");
    ASSERT_FALSE(name.has_value()) << *name;
    EXPECT_THAT(name.error(), HasSubstr("belongs to another user"));
}

TEST(PeerCheckTest, TellsThisUserFromAnother) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_TRUE(peer_is_this_user(pair[0]));
    ::close(pair[0]);
    ::close(pair[1]);
    EXPECT_FALSE(peer_is_this_user(-1)) << "no answer counts as a stranger";

    auto nobody = nobody_uid();
    if (!nobody) GTEST_SKIP() << "the other user's side needs root and a user \"nobody\"";
    TempDir temp("tq-peer");
    ASSERT_EQ(::chmod(temp.path().c_str(), 0711), 0);
    const fs::path path = temp.path() / "s";
    int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
    ASSERT_EQ(::listen(server, 1), 0);
    pid_t child = ::fork();
    if (child == 0) {
        // Only system calls from here: the parent may have threads.
        if (::syscall(SYS_setresuid, *nobody, *nobody, *nobody) != 0) ::_exit(2);
        int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
        char byte;
        (void)::read(client, &byte, 1);  // until the parent has looked
        ::_exit(0);
    }
    int connection = ::accept(server, nullptr, nullptr);
    ASSERT_GE(connection, 0);
    EXPECT_FALSE(peer_is_this_user(connection));
    ::close(connection);
    ::close(server);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace tq::host
