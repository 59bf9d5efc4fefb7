/*
 * Replaces a file's contents by writing the bytes to a new hidden file beside it, flushing it to
 * disk, closing it and then moving it over the target with MoveFileExW. Handle owns the Win32 file
 * handle, and TemporaryName owns the temporary path, calling DeleteFileW on it on every early
 * return until commit runs after the move succeeds. Each failing step returns a text naming the
 * path, the step and the system message.
 */
#include "platform/atomic_file.h"

#include <windows.h>

#include <cstdio>
#include <random>

#include "common/utf16.h"

namespace tq::platform {
namespace {

// Turns a Win32 error code into the system's message, trimmed of its trailing line break and
// spaces, with the number appended, so code 5 ends in " (os error 5)". An unknown code leaves the
// message empty, and only the suffix remains.
std::string last_error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::u16string message;
    if (length > 0 && buffer != nullptr) message.assign(reinterpret_cast<const char16_t*>(buffer), length);
    LocalFree(buffer);
    while (!message.empty() && (message.back() == u'\r' || message.back() == u'\n' || message.back() == u' '))
        message.pop_back();
    return utf16_to_utf8(message) + " (os error " + std::to_string(code) + ")";
}

class Handle {
public:
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    ~Handle() {
        if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    [[nodiscard]] HANDLE get() const { return m_handle; }
    // Clears the member before closing, so the destructor never closes the handle a second time.
    // Answers whether CloseHandle succeeded.
    bool close() {
        HANDLE handle = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        return CloseHandle(handle) != 0;
    }

private:
    HANDLE m_handle;
};

class TemporaryName {
public:
    explicit TemporaryName(std::wstring name) : m_name(std::move(name)) {}
    ~TemporaryName() {
        if (!m_committed) DeleteFileW(m_name.c_str());
    }
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    [[nodiscard]] const std::wstring& name() const { return m_name; }
    void commit() { m_committed = true; }

private:
    std::wstring m_name;
    bool m_committed = false;
};

}  // namespace

std::expected<void, std::string> replace_file_contents(const std::filesystem::path& path,
                                                       std::string_view bytes) {
    auto fail = [&](const char* step, DWORD code) -> std::expected<void, std::string> {
        return std::unexpected("cannot save " +
                               utf16_to_utf8(reinterpret_cast<const char16_t*>(path.c_str())) + ": " + step +
                               ": " + last_error_text(code));
    };
    // The random 32-bit value is printed as eight hex digits: for "config.toml" and the value 42,
    // the temporary file is "config.toml.0000002a.tmp". It sits in the same directory, so the
    // final move stays on one volume.
    std::random_device random;
    wchar_t suffix[16];
    std::swprintf(suffix, 16, L".%08x.tmp", static_cast<unsigned>(random()));
    std::filesystem::path temporary_path = path;
    temporary_path += suffix;
    // CREATE_NEW: never writes through a file that someone placed under that name.
    Handle file(CreateFileW(temporary_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_HIDDEN, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return fail("creating a temporary file", GetLastError());
    // Created only after CREATE_NEW succeeded, so a file that already had this name is never
    // deleted.
    TemporaryName temporary(temporary_path.wstring());
    for (std::size_t written = 0; written < bytes.size();) {
        // WriteFile takes a DWORD count, so each call writes at most 1 GiB (1 << 30 bytes), and a
        // 3 GiB buffer takes three calls. written advances by what was actually written, and empty
        // bytes skip the loop, leaving an empty file.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
        DWORD done = 0;
        if (!WriteFile(file.get(), bytes.data() + written, chunk, &done, nullptr))
            return fail("writing", GetLastError());
        written += done;
    }
    if (!FlushFileBuffers(file.get())) return fail("flushing to the disk", GetLastError());
    if (!file.close()) return fail("closing", GetLastError());
    // The replaced file keeps its own attributes; the temporary one loses its hidden flag.
    SetFileAttributesW(temporary.name().c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!MoveFileExW(temporary.name().c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail("replacing the file", GetLastError());
    // After the move the temporary name no longer exists, and commit stops the destructor from
    // trying to delete it.
    temporary.commit();
    return {};
}

}  // namespace tq::platform
