/*
 * Replaces the running executable with an update package and then restarts the program from the
 * new file. install_package writes the package to a temporary file in the target's folder, syncs
 * it, copies the old file's permission bits and renames it over the target; it then syncs the
 * folder and calls the hand-over. default_package_install supplies the target and a hand-over that
 * re-executes with this process's arguments, so it must be called before the file is replaced.
 * FileDescriptor and RemoveOnFailure make every early return close the temporary file and delete
 * it.
 */
#include "platform/package_install.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/io_error.h"

namespace tq::platform {
namespace {

std::string errno_text() { return io_error_text(std::error_code(errno, std::generic_category())); }

// Closes the descriptor it holds, if any.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) noexcept : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    [[nodiscard]] int get() const noexcept { return m_fd; }
    // Closes now, answering whether the close succeeded (a delayed write error shows here).
    bool close() noexcept {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

// Removes the file it names unless released.
class RemoveOnFailure {
public:
    explicit RemoveOnFailure(std::string path) : m_path(std::move(path)) {}
    ~RemoveOnFailure() {
        if (!m_path.empty()) ::unlink(m_path.c_str());
    }
    RemoveOnFailure(const RemoveOnFailure&) = delete;
    RemoveOnFailure& operator=(const RemoveOnFailure&) = delete;
    // Called after the rename: the path then names the installed program, which must not be
    // deleted.
    void release() noexcept { m_path.clear(); }

private:
    std::string m_path;
};

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, so the loop cannot spin forever.
        if (written <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

// This process's arguments, as the kernel keeps them.
std::vector<std::string> own_arguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    // Arguments are separated by NULs, each with its own terminator. "prog\0-v\0" gives {"prog",
    // "-v"}, and the last NUL adds no empty argument.
    const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (std::size_t start = 0; start < all.size();) {
        const std::size_t end = all.find('\0', start);
        args.emplace_back(all, start, end == std::string::npos ? std::string::npos : end - start);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return args;
}

// The new program starts with standard input, output and error only: a descriptor that some library
// left inheritable (a listening socket above all) would otherwise outlive this process in it.
void close_on_exec_above_stderr() {
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) return;
    const int own = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        const int fd = std::atoi(entry->d_name);
        // "." and ".." parse as 0 and are skipped by fd > 2. The listing's own descriptor is
        // skipped because closedir closes it.
        if (fd > 2 && fd != own) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
    ::closedir(folder);
}

std::expected<void, std::string> restart_with(const std::filesystem::path& program,
                                              std::vector<std::string> args) {
    // An unreadable cmdline leaves the list empty, so the program path alone serves as argv[0].
    if (args.empty()) args.push_back(program.string());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    close_on_exec_above_stderr();
    ::execv(program.c_str(), argv.data());
    // execv returns only when it fails, with errno set.
    return std::unexpected("the updated program could not be started: " + errno_text());
}

}  // namespace

std::expected<PackageInstall, std::string> default_package_install() {
    std::error_code error;
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected("the program's own file could not be found: " + io_error_text(error));
    // Taken now: once the file is replaced, /proc/self/exe names the old, deleted file.
    std::vector<std::string> args = own_arguments();
    return PackageInstall{std::move(executable),
                          [args](const std::filesystem::path& placed) { return restart_with(placed, args); }};
}

std::expected<void, std::string> install_package(std::span<const std::uint8_t> package,
                                                 const PackageInstall& install) {
    const std::filesystem::path& target = install.target;
    const std::string shown = target.string();
    struct stat old {};
    // Reads the old file's mode, whose permission bits the new file receives.
    if (::stat(target.c_str(), &old) != 0) {
        return std::unexpected("the program file " + shown + " cannot be read: " + errno_text());
    }

    // The temporary file sits in the same folder as the target, so the rename stays on one
    // filesystem. For example, /opt/tq/tq gives /opt/tq/.tq.update-XXXXXX.
    std::string temp =
        (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
    FileDescriptor fd(::mkstemp(temp.data()));
    if (fd.get() < 0)
        return std::unexpected("the update cannot be written beside " + shown + ": " + errno_text());
    RemoveOnFailure cleanup(temp);
    // The contents reach the disk before the rename, so the target never names an incompletely
    // synced file. The mask 07777 keeps the setuid, setgid and sticky bits. A delayed write error
    // shows up in close.
    if (!write_all(fd.get(), package) || ::fsync(fd.get()) != 0 ||
        ::fchmod(fd.get(), old.st_mode & 07777) != 0 || !fd.close()) {
        return std::unexpected("the update cannot be written beside " + shown + ": " + errno_text());
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        return std::unexpected("the program file " + shown + " cannot be replaced: " + errno_text());
    }
    cleanup.release();
    // The rename itself reaches the disk with the folder.
    FileDescriptor folder(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) ::fsync(folder.get());

    // With no hand-over, the placed file is the whole result.
    if (!install.hand_over) return {};
    return install.hand_over(target);
}

}  // namespace tq::platform
