#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/io_error.h"

namespace tq::platform {
namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    [[nodiscard]] int get() const { return m_fd; }
    // Closes now; close() reports a write-back failure on some file systems, which must not be lost.
    int close() {
        int fd = m_fd;
        m_fd = -1;
        return ::close(fd);
    }

private:
    int m_fd;
};

// Removes the temporary file unless the rename consumed it.
class TemporaryName {
public:
    explicit TemporaryName(std::string name) : m_name(std::move(name)) {}
    ~TemporaryName() {
        if (!m_committed) ::unlink(m_name.c_str());
    }
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    [[nodiscard]] const std::string& name() const { return m_name; }
    void commit() { m_committed = true; }

private:
    std::string m_name;
    bool m_committed = false;
};

}  // namespace

std::expected<void, std::string> replace_file_contents(const std::filesystem::path& path,
                                                       std::string_view bytes) {
    auto fail = [&](const char* step, int code) -> std::expected<void, std::string> {
        return std::unexpected("cannot save " + path.string() + ": " + step + ": " +
                               io_error_text(std::error_code(code, std::system_category())));
    };
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    // Hidden, beside the target: the rename stays within one file system.
    std::string pattern = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    const int raw = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (raw < 0) return fail("creating a temporary file", errno);
    FileDescriptor file(raw);
    TemporaryName temporary(pattern);

    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        if (::fchmod(file.get(), existing.st_mode & 07777) != 0)
            return fail("copying the permissions", errno);
    }
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("writing", errno);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(file.get()) != 0) return fail("flushing to the disk", errno);
    if (file.close() != 0) return fail("closing", errno);
    if (::rename(temporary.name().c_str(), path.c_str()) != 0) return fail("replacing the file", errno);
    temporary.commit();
    // The rename itself reaches the disk with the folder; a failure here leaves a whole file either
    // way, so it is not reported.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace tq::platform
