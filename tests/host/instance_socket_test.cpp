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

// Tests where the single-instance socket goes and who may use it. make_private_folder must create
// or accept only a folder this user owns with mode 700, and must refuse any other path without
// changing it. instance_socket_name must return the first usable place, trying XDG_RUNTIME_DIR,
// then XDG_CACHE_HOME or HOME's .cache, then a per-user folder under TMPDIR. peer_is_this_user
// must tell this user's connections from another user's. SocketPlaces and ScopedEnv point the
// environment into a TempDir for one scope and restore it afterwards. Cases that need another
// owner use the user nobody, run only as root, and otherwise are skipped with a note on stderr.
std::optional<uid_t> nobody_uid() {
    if (::geteuid() != 0) return std::nullopt;
    const passwd* nobody = ::getpwnam("nobody");
    return nobody != nullptr ? std::optional<uid_t>(nobody->pw_uid) : std::nullopt;
}

// Uses lstat, so in the symlink case the link itself is described rather than the folder it points
// to. The call's result is ignored, so a missing path leaves the struct zeroed.
struct stat stat_of(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info;
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    // Only the pointer to name is kept, so the string must outlive this object, and the literals
    // used here do. A variable that was unset is remembered as no value, so the destructor unsets
    // it again rather than setting it to an empty string.
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        set(value);
    }
    ~ScopedEnv() { set(m_old); }

private:
    // No value unsets the variable. A value overwrites any current one, because setenv is passed
    // 1.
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
    // Only the permission bits are compared. 0700 means the group and others have no access at
    // all.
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
    // Each case makes the path in a way make_private_folder must refuse. The expected error is the
    // path, one space and the reason, for example <temp>/file followed by " is not a folder".
    const std::vector<Case> cases = {
        {"group-readable",
         [](const fs::path& p) { return ::mkdir(p.c_str(), 0700) == 0 && ::chmod(p.c_str(), 0750) == 0; },
         "is open to other users (mode 750)"},
        {"world-writable",
         [](const fs::path& p) { return ::mkdir(p.c_str(), 0700) == 0 && ::chmod(p.c_str(), 0703) == 0; },
         "is open to other users (mode 703)"},
        {"owned-by-nobody",
         [](const fs::path& p) {
             // chown needs root. Without nobody the lambda returns false and the case is skipped.
             // gid_t(-1) leaves the group as it is.
             auto nobody = nobody_uid();
             return nobody && ::mkdir(p.c_str(), 0700) == 0 && ::chown(p.c_str(), *nobody, gid_t(-1)) == 0;
         },
         "belongs to another user"},
        {"symlink", [&](const fs::path& p) { return ::symlink(target.c_str(), p.c_str()) == 0; },
         "is not a folder"},
        {"file",
         [](const fs::path& p) {
             // A plain empty file at the path, closed at once so nothing holds it open.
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
        // Taken before the call so the test can show that a refused path keeps its mode and owner.
        struct stat before = stat_of(path);
        auto made = make_private_folder(path);
        ASSERT_FALSE(made.has_value());
        EXPECT_EQ(made.error(), path.string() + " " + c.reason);
        struct stat after = stat_of(path);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
    }
}

// The places the socket may go, one folder each, under a test folder: the test's TMPDIR, HOME
// and XDG_CACHE_HOME point into it.
struct SocketPlaces {
    // HOME is made 0755 so a later check can show that an existing home is not tightened. TMPDIR
    // is made 0777 like a shared temporary folder. The cache folder is not created. XDG_CACHE_HOME
    // and XDG_RUNTIME_DIR start unset so the runner's own values never leak in. home_name lets a
    // test lengthen the home path.
    explicit SocketPlaces(const fs::path& root, const std::string& home_name = "home")
        : home(root / home_name), cache(root / "cache"), tmp(root / "tmp"),
          tmpdir("TMPDIR", tmp.string()), home_env("HOME", home.string()),
          cache_env("XDG_CACHE_HOME", std::nullopt), runtime_env("XDG_RUNTIME_DIR", std::nullopt) {
        ::mkdir(home.c_str(), 0755);
        ::mkdir(tmp.c_str(), 0777);
    }
    // The expected socket path when the home's .cache is used: a folder named after the app id
    // that holds a socket called instance.
    [[nodiscard]] fs::path in_home_cache() const { return home / ".cache" / "com.example.app" / "instance"; }
    // The expected socket path under TMPDIR: a per-user folder suffixed with the effective uid,
    // for example com.example.app-1000 for uid 1000, holding com.example.app.instance.
    [[nodiscard]] fs::path in_tmp() const {
        return tmp / ("com.example.app-" + std::to_string(::geteuid())) / "com.example.app.instance";
    }

    // These are declared before the ScopedEnv members because members are initialized in
    // declaration order, and the environment values are built from these paths.
    fs::path home, cache, tmp;
    // These are destroyed in reverse order, and each one puts its variable back to what it was
    // before.
    ScopedEnv tmpdir, home_env, cache_env, runtime_env;
};

TEST(InstanceSocketTest, IsAFullPathInTheFirstPrivateFolder) {
    TempDir temp("tq-socket");
    SocketPlaces places(temp.path());
    // Three runtime candidates: a private one, one opened to all, and one given to nobody when
    // running as root. The open one is set with chmod after mkdir because mkdir's mode is masked
    // by the umask.
    const fs::path runtime = temp.path() / "runtime";
    const fs::path open_runtime = temp.path() / "open-runtime";
    const fs::path foreign_runtime = temp.path() / "foreign-runtime";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(open_runtime.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(open_runtime.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(foreign_runtime.c_str(), 0700), 0);
    auto nobody = nobody_uid();
    if (nobody) {
        ASSERT_EQ(::chown(foreign_runtime.c_str(), *nobody, gid_t(-1)), 0);
    }

    struct Case {
        std::string name;
        std::optional<std::string> runtime_dir;
        std::optional<std::string> cache_home;
        fs::path expected;
    };
    // Each case sets only the two XDG variables, while HOME and TMPDIR stay pointed into the test
    // folder. A relative value counts as no value. A runtime folder that is open to all or owned
    // by another user falls through to the home cache.
    const std::vector<Case> cases = {
        {"private runtime folder", runtime.string(), std::nullopt, runtime / "com.example.app.instance"},
        {"no runtime folder", std::nullopt, std::nullopt, places.in_home_cache()},
        {"runtime folder open to all", open_runtime.string(), std::nullopt, places.in_home_cache()},
        {"runtime folder of another user", nobody ? foreign_runtime.string() : runtime.string(), std::nullopt,
         nobody ? places.in_home_cache() : runtime / "com.example.app.instance"},
        {"relative runtime folder", "relative/runtime", std::nullopt, places.in_home_cache()},
        {"XDG_CACHE_HOME", std::nullopt, places.cache.string(), places.cache / "com.example.app" / "instance"},
        {"relative XDG_CACHE_HOME", std::nullopt, "relative/cache", places.in_home_cache()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop so each case's values are undone before the next case runs.
        ScopedEnv runtime_dir("XDG_RUNTIME_DIR", c.runtime_dir);
        ScopedEnv cache_home("XDG_CACHE_HOME", c.cache_home);
        auto name = instance_socket_name("com.example.app");
        ASSERT_TRUE(name.has_value()) << name.error();
        EXPECT_EQ(*name, c.expected.string());
        // Whichever place is chosen, the folder holding the socket must pass the same privacy
        // check.
        EXPECT_TRUE(check_private_folder(fs::path(*name).parent_path()).has_value());
    }
    // The missing ~/.cache was made closed to others; an existing home is left as it is.
    EXPECT_EQ(stat_of(places.home / ".cache").st_mode & 0777, 0700u);
    EXPECT_EQ(stat_of(places.home).st_mode & 0777, 0755u);
    if (!nobody) std::fprintf(stderr, "skipped the runtime folder of another user: needs root and \"nobody\"\n");
}

TEST(InstanceSocketTest, ATemporaryFolderTakenByAnotherUserLeavesTheSocketInTheUsersOwnFolder) {
    auto nobody = nobody_uid();
    if (!nobody) GTEST_SKIP() << "needs root and a user \"nobody\"";
    TempDir temp("tq-socket");
    SocketPlaces places(temp.path());
    // Another user got there first with the name this user would take in the shared folder.
    const fs::path squatted = places.in_tmp().parent_path();
    ASSERT_EQ(::mkdir(squatted.c_str(), 0700), 0);
    ASSERT_EQ(::chown(squatted.c_str(), *nobody, gid_t(-1)), 0);
    auto name = instance_socket_name("com.example.app");
    ASSERT_TRUE(name.has_value()) << name.error();
    // The home cache is tried before TMPDIR, so the squatted folder is never reached here.
    EXPECT_EQ(*name, places.in_home_cache().string());

    // With no home either, no place is left: the reason names each one.
    ScopedEnv no_home("HOME", std::nullopt);
    // HOME is unset for the rest of the test. SocketPlaces already left both XDG variables unset,
    // so only TMPDIR remains, and its folder is refused.
    name = instance_socket_name("com.example.app");
    ASSERT_FALSE(name.has_value()) << *name;
    // The error joins one reason per place, in the order tried, separated by "; ".
    EXPECT_EQ(name.error(), "XDG_RUNTIME_DIR is not set to an absolute folder; neither XDG_CACHE_HOME nor HOME "
                            "names an absolute folder; " + squatted.string() + " belongs to another user");
}

TEST(InstanceSocketTest, AHomeCacheFolderThatIsNotPrivateIsPassedOver) {
    TempDir temp("tq-socket");
    SocketPlaces places(temp.path());
    const fs::path shared = places.in_home_cache().parent_path();
    // ~/.cache itself is 0755 and is still accepted. Only the app's folder inside it, opened to
    // the group with 0770, rules out the home cache.
    ASSERT_EQ(::mkdir((places.home / ".cache").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 0770), 0);
    auto name = instance_socket_name("com.example.app");
    ASSERT_TRUE(name.has_value()) << name.error();
    // The socket falls through to the per-user folder under TMPDIR.
    EXPECT_EQ(*name, places.in_tmp().string());
    EXPECT_EQ(stat_of(shared).st_mode & 0777, 0770u) << "left as it was";
}

TEST(InstanceSocketTest, APathTooLongForASocketAddressFallsFurther) {
    // The home's name is padded so that <home>/.cache/com.example.app/instance is 107 bytes (the
    // most a socket address holds) or one more.
    constexpr std::size_t kLongest = sizeof(sockaddr_un::sun_path) - 1;
    TempDir temp("tq-socket");
    // The length of the home cache path with a one-character home name. The home name is then
    // padded with x to reach a target length: if this were 60, a target of 107 would add 47 x's.
    const std::size_t fixed = (temp.path() / "h" / ".cache" / "com.example.app" / "instance").string().size();
    ASSERT_LT(fixed, kLongest);
    // The exact limit must still be accepted. One byte more must fall back to TMPDIR, whose path
    // under the short temporary root fits.
    for (std::size_t length : {kLongest, kLongest + 1}) {
        SCOPED_TRACE(length);
        // A new SocketPlaces for each length, so HOME points at the padded home only during this
        // iteration.
        SocketPlaces places(temp.path(), "h" + std::string(length - fixed, 'x'));
        ASSERT_EQ(places.in_home_cache().string().size(), length);
        auto name = instance_socket_name("com.example.app");
        ASSERT_TRUE(name.has_value()) << name.error();
        EXPECT_EQ(*name, (length == kLongest ? places.in_home_cache() : places.in_tmp()).string());
    }
    // The same limit holds for the runtime folder.
    const fs::path long_runtime = temp.path() / std::string(kLongest, 'r').substr(temp.path().string().size());
    ASSERT_EQ(::mkdir(long_runtime.c_str(), 0700), 0);
    SocketPlaces places(temp.path());
    ScopedEnv runtime_dir("XDG_RUNTIME_DIR", long_runtime.string());
    auto name = instance_socket_name("com.example.app");
    ASSERT_TRUE(name.has_value()) << name.error();
    // The over-long runtime folder is passed over for the home cache, just like a folder that is
    // not private.
    EXPECT_EQ(*name, places.in_home_cache().string());
}

TEST(PeerCheckTest, TellsThisUserFromAnother) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Both ends of a socketpair belong to this process, so the peer is this user.
    EXPECT_TRUE(peer_is_this_user(pair[0]));
    ::close(pair[0]);
    ::close(pair[1]);
    EXPECT_FALSE(peer_is_this_user(-1)) << "no answer counts as a stranger";

    auto nobody = nobody_uid();
    if (!nobody) GTEST_SKIP() << "the other user's side needs root and a user \"nobody\"";
    TempDir temp("tq-peer");
    // 0711 lets nobody pass through the folder to the socket without listing its contents. The
    // socket itself is made 0777 after bind so nobody may connect to it.
    ASSERT_EQ(::chmod(temp.path().c_str(), 0711), 0);
    const fs::path path = temp.path() / "s";
    int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed address already holds the terminating zero, and strncpy leaves one byte for it.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
    ASSERT_EQ(::listen(server, 1), 0);
    pid_t child = ::fork();
    // The child switches its real, effective and saved ids to nobody with the raw setresuid system
    // call, then connects as that user. Exit code 2 marks a failed switch and 3 a failed connect,
    // and the parent's final check reports either one.
    if (child == 0) {
        // Only system calls from here: the parent may have threads.
        if (::syscall(SYS_setresuid, *nobody, *nobody, *nobody) != 0) ::_exit(2);
        int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
        // The read returns only when the parent closes its end, which keeps the connection open
        // while the parent checks it.
        char byte;
        (void)::read(client, &byte, 1);  // until the parent has looked
        ::_exit(0);
    }
    // The peer of the accepted socket is the child, which by now runs as nobody.
    int connection = ::accept(server, nullptr, nullptr);
    ASSERT_GE(connection, 0);
    EXPECT_FALSE(peer_is_this_user(connection));
    ::close(connection);
    ::close(server);
    // The child is reaped after the connection is closed, because closing it is what ends the
    // child's read.
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace tq::host
