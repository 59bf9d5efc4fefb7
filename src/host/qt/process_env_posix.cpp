#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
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

std::expected<std::string, std::string> instance_socket_name(const std::string& identifier) {
    const std::string file = identifier + ".instance";
    // The shared temporary folder would let another user take the name first.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && check_private_folder(runtime)) {
        return (std::filesystem::path(runtime) / file).string();
    }
    std::filesystem::path folder = std::filesystem::path(QDir::tempPath().toStdString()) /
                                   (identifier + "-" + std::to_string(::geteuid()));
    if (auto made = make_private_folder(folder); !made) return std::unexpected(made.error());
    return (folder / file).string();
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
