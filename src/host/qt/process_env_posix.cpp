#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/qt/process_env.h"

namespace tq::host {

bool running_as_root() { return ::geteuid() == 0; }

std::string user_id_text() { return std::to_string(::getuid()); }

std::expected<void, std::string> check_private_folder(const std::filesystem::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        return std::unexpected(folder.string() + ": " + std::strerror(errno));
    }
    if (!S_ISDIR(info.st_mode)) return std::unexpected(folder.string() + " is not a folder");
    if (info.st_uid != ::geteuid()) return std::unexpected(folder.string() + " belongs to another user");
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", unsigned(info.st_mode & 0777));
        return std::unexpected(folder.string() + " is open to other users (mode " + mode + ")");
    }
    return {};
}

std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected("cannot create " + folder.string() + ": " + std::strerror(errno));
    }
    return check_private_folder(folder);
}

namespace {

// A local socket's path must fit sockaddr_un::sun_path with its terminating zero.
constexpr std::size_t kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;

// An absolute folder named by an environment variable; empty when unset, empty or relative.
std::filesystem::path absolute_folder_from(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || value[0] != '/') return {};
    return value;
}

// The user's cache folder: $XDG_CACHE_HOME, else ~/.cache; empty when neither is known.
std::filesystem::path user_cache_folder() {
    if (auto cache = absolute_folder_from("XDG_CACHE_HOME"); !cache.empty()) return cache;
    if (auto home = absolute_folder_from("HOME"); !home.empty()) return home / ".cache";
    return {};
}

// folder/file when the folder is (or could be made) private and the path fits a socket address.
std::expected<std::string, std::string> socket_in(const std::filesystem::path& folder, const std::string& file,
                                                  bool create) {
    const std::string path = (folder / file).string();
    if (path.size() > kMaxSocketPath) {
        return std::unexpected(path + " is too long for a local socket (" + std::to_string(path.size()) +
                               " bytes, at most " + std::to_string(kMaxSocketPath) + ")");
    }
    auto usable = create ? make_private_folder(folder) : check_private_folder(folder);
    if (!usable) return std::unexpected(usable.error());
    return path;
}

}  // namespace

std::expected<std::string, std::string> instance_socket_name(const std::string& identifier) {
    // In order: the session's runtime folder, a folder of the user's own in the home cache, a
    // folder named after the user in the shared temporary folder. The last one another user can
    // create first, which is why the home cache comes before it.
    std::string reasons;
    auto note = [&](const std::string& reason) { reasons += (reasons.empty() ? "" : "; ") + reason; };

    if (auto runtime = absolute_folder_from("XDG_RUNTIME_DIR"); !runtime.empty()) {
        auto name = socket_in(runtime, identifier + ".instance", false);
        if (name) return name;
        note(name.error());
    } else {
        note("XDG_RUNTIME_DIR is not set to an absolute folder");
    }

    if (auto cache = user_cache_folder(); !cache.empty()) {
        // A missing cache folder is made with mode 0700, as the XDG base directory rules ask; a
        // missing home is not this program's to make.
        ::mkdir(cache.c_str(), 0700);
        auto name = socket_in(cache / identifier, "instance", true);
        if (name) return name;
        note(name.error());
    } else {
        note("neither XDG_CACHE_HOME nor HOME names an absolute folder");
    }

    const std::filesystem::path tmp = QDir::tempPath().toStdString();
    auto name = socket_in(tmp / (identifier + "-" + std::to_string(::geteuid())), identifier + ".instance", true);
    if (name) return name;
    note(name.error());
    return std::unexpected(reasons);
}

bool peer_is_this_user(qintptr socket_descriptor) {
#ifdef __linux__
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(int(socket_descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
    return peer.uid == ::geteuid();
#else
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(int(socket_descriptor), &uid, &gid) != 0) return false;
    return uid == ::geteuid();
#endif
}

}  // namespace tq::host
