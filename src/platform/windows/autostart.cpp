/*
 * Turns autostart on and off through a value under the current user's Run registry key, named
 * after the product and holding the command line that windows_command_line builds from the
 * executable and its arguments. enable creates the key when needed and writes the value, disable
 * deletes it, and is_enabled only tests whether it exists. Each opens its own RegistryKey, which
 * closes the key when it goes out of scope, and failures come back as texts built by call_failed.
 */
#include <windows.h>

#include <cstdio>

#include "common/utf16.h"
#include "platform/autostart.h"

namespace tq::platform {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// utf8_to_utf16 yields char16_t units, and wchar_t is also 16 bits on Windows, so copying unit by
// unit keeps the text unchanged.
std::wstring wide(const std::string& text) {
    std::u16string utf16 = utf8_to_utf16(text);
    return std::wstring(utf16.begin(), utf16.end());
}

// "<call> failed: <system message> (0x0000000N)", as the other Win32 failures read.
std::string call_failed(const char* call, LSTATUS code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::u16string message;
    if (length > 0 && buffer != nullptr) message.assign(reinterpret_cast<const char16_t*>(buffer), length);
    LocalFree(buffer);
    while (!message.empty() && (message.back() == u'\r' || message.back() == u'\n' || message.back() == u' '))
        message.pop_back();
    // HRESULT_FROM_WIN32 maps a registry status into HRESULT form, so ERROR_ACCESS_DENIED (5)
    // prints as 0x80070005.
    char hresult[16];
    std::snprintf(hresult, sizeof hresult, "0x%08X", static_cast<unsigned>(HRESULT_FROM_WIN32(code)));
    return std::string(call) + " failed: " + utf16_to_utf8(message) + " (" + hresult + ")";
}

class RegistryKey {
public:
    RegistryKey() = default;
    ~RegistryKey() {
        if (m_key != nullptr) RegCloseKey(m_key);
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    // Hands the Reg*Ex calls the address to fill; the destructor closes the key only if a non-null
    // one was stored.
    HKEY* out() { return &m_key; }
    [[nodiscard]] HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

class RunKeyAutostart final : public Autostart {
public:
    explicit RunKeyAutostart(AutostartEntry entry)
        : m_entry(std::move(entry)), m_value(wide(m_entry.product_name)) {}

    std::expected<void, std::string> enable() override {
        RegistryKey key;
        LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                         key.out(), nullptr);
        if (status != ERROR_SUCCESS) return std::unexpected(call_failed("RegCreateKeyExW", status));
        // The wide path goes to UTF-8 for windows_command_line, and the result comes back to wide
        // text for the registry.
        const std::u16string path = reinterpret_cast<const char16_t*>(m_entry.executable.c_str());
        const std::wstring data = wide(windows_command_line(utf16_to_utf8(path), m_entry.args));
        // The size is in bytes and counts the terminating null, so a 10-character command line
        // stores 22 bytes.
        status =
            RegSetValueExW(key.get(), m_value.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                           static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
        if (status != ERROR_SUCCESS) return std::unexpected(call_failed("RegSetValueExW", status));
        return {};
    }

    std::expected<void, std::string> disable() override {
        RegistryKey key;
        LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, key.out());
        // A missing Run key means there is no value to delete, so disabling succeeds; a missing
        // value below is treated the same way.
        if (status == ERROR_FILE_NOT_FOUND) return {};
        if (status != ERROR_SUCCESS) return std::unexpected(call_failed("RegOpenKeyExW", status));
        status = RegDeleteValueW(key.get(), m_value.c_str());
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
            return std::unexpected(call_failed("RegDeleteValueW", status));
        return {};
    }

    std::expected<bool, std::string> is_enabled() override {
        RegistryKey key;
        LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, key.out());
        if (status == ERROR_FILE_NOT_FOUND) return false;
        if (status != ERROR_SUCCESS) return std::unexpected(call_failed("RegOpenKeyExW", status));
        // The null buffers ask only whether the value exists; its data is not compared with the
        // current executable or arguments.
        status = RegQueryValueExW(key.get(), m_value.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_FILE_NOT_FOUND) return false;
        if (status != ERROR_SUCCESS) return std::unexpected(call_failed("RegQueryValueExW", status));
        return true;
    }

private:
    AutostartEntry m_entry;
    std::wstring m_value;
};

}  // namespace

std::unique_ptr<Autostart> make_autostart(AutostartEntry entry) {
    return std::make_unique<RunKeyAutostart>(std::move(entry));
}

// Starts at MAX_PATH (260) characters. GetModuleFileNameW returns the full buffer size when the
// path was cut short, so the buffer doubles to 520, then 1040, and so on until the length fits. A
// length of 0 means failure and yields an empty path.
std::filesystem::path current_executable() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace tq::platform
