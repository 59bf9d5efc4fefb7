/*
 * Writes a byte buffer to a fixed path so that only the owner can read or write it. The file is
 * opened without truncation and checked through fstat on that same descriptor. Only then are its
 * mode and length reset and the bytes written. FileDescriptor closes the descriptor on every early
 * return. Failures become "<message> (os error N)" text through os_error_text.
 */
#include "audio/pcm_dump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tq::audio {
namespace {

// Closes on every path out.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    [[nodiscard]] int get() const { return m_fd; }
    // Closes now and answers the errno of a failed close (0 when it succeeded).
    int close() {
        int fd = m_fd;
        // The field is cleared before closing, so the destructor never closes the number a second
        // time, even when this close fails.
        m_fd = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int m_fd;
};

// Must run right after the failing call, before anything else can overwrite errno.
std::unexpected<std::string> last_error() { return std::unexpected(os_error_text(errno)); }

}  // namespace

std::string os_error_text(int error) {
    return std::system_category().message(error) + " (os error " + std::to_string(error) + ")";
}

std::expected<void, std::string> write_owner_only_file(const std::filesystem::path& path,
                                                       std::span<const std::uint8_t> bytes) {
    // No O_TRUNC yet: a file that is refused below must stay as it is.
    FileDescriptor file(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (file.get() < 0) return last_error();

    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return last_error();
    // Checking the opened descriptor, not the path, tests the very file that will be written.
    if (!S_ISREG(info.st_mode) || info.st_nlink != 1 || info.st_uid != ::geteuid()) {
        return std::unexpected("Refusing to write " + path.string() +
                               ": it is not a regular file of this user with a single link");
    }
    // The mode given to open applies only when the file is created, so an existing file's
    // permissions are reset here.
    if (::fchmod(file.get(), S_IRUSR | S_IWUSR) != 0) return last_error();
    // Truncation waits until every check has passed, so a refused file keeps its contents.
    if (::ftruncate(file.get(), 0) != 0) return last_error();

    std::size_t written = 0;
    while (written < bytes.size()) {
        // write may accept fewer bytes than asked; the loop resumes at the first unwritten byte.
        ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        written += static_cast<std::size_t>(n);
    }
    // A failing close is reported to the caller; the destructor would otherwise drop it silently.
    if (int error = file.close(); error != 0) return std::unexpected(os_error_text(error));
    return {};
}

}  // namespace tq::audio
