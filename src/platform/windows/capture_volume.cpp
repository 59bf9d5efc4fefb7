// The capture-volume seam on Windows Core Audio: MMDeviceEnumerator and IMMDevice for endpoints,
// IAudioEndpointVolume for the master level, IAudioSessionManager2 and ISimpleAudioVolume for this
// process's sessions. Every COM pointer is owned by a ComPtr and released with its object.

// The GUIDs and property keys of the Core Audio headers are in no import library: define them here
// (as selectany data, so another file doing the same does not clash).
#include <initguid.h>

#include "platform/capture_volume.h"

#include "platform/windows/capture_volume_windows.h"
#include "platform/windows/com_ptr.h"

#include <audioclient.h>
#include <audiopolicy.h>
#include <endpointvolume.h>
#include <functiondiscoverykeys_devpkey.h>
#include <mmdeviceapi.h>
#include <objbase.h>

#include <cstdio>
#include <string_view>
#include <utility>

namespace tq::platform::windows {
namespace {

// Makes two passes of WideCharToMultiByte: the first, with no output buffer, answers the UTF-8
// size, and the second fills a string of that size. Empty input returns an empty string at once,
// because its zero size would otherwise read as a failed conversion. A conversion that fails
// yields nullopt.
std::optional<std::string> utf8_from_wide(std::wstring_view wide) {
    if (wide.empty()) {
        return std::string();
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
    if (size <= 0) {
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr,
                        nullptr);
    return text;
}

// Wraps the HRESULT's text as the error of any CaptureVolumeResult, so every method below fails
// the same way.
template <typename T>
CaptureVolumeResult<T> failure(HRESULT result) {
    return std::unexpected(hresult_text(result));
}

// Gives per-session volume through ISimpleAudioVolume. Each method returns failure<T> for a
// failing HRESULT and otherwise answers the value it read.
class WindowsSessionVolume final : public SessionVolume {
public:
    explicit WindowsSessionVolume(ComPtr<ISimpleAudioVolume> volume) : m_volume(std::move(volume)) {}

    CaptureVolumeResult<float> volume() override {
        float volume = 0.0F;
        if (const HRESULT result = m_volume->GetMasterVolume(&volume); FAILED(result)) {
            return failure<float>(result);
        }
        return volume;
    }
    // The level is a scalar from 0.0 to 1.0. VOLUME_EVENT_CONTEXT is passed as the event context,
    // which the system hands to the session's change notifications for this call.
    CaptureVolumeResult<void> set_volume(float volume) override {
        if (const HRESULT result = m_volume->SetMasterVolume(volume, &VOLUME_EVENT_CONTEXT); FAILED(result)) {
            return failure<void>(result);
        }
        return {};
    }
    CaptureVolumeResult<bool> muted() override {
        BOOL muted = FALSE;
        if (const HRESULT result = m_volume->GetMute(&muted); FAILED(result)) {
            return failure<bool>(result);
        }
        // BOOL is an int, and any non-zero value counts as muted.
        return muted != FALSE;
    }
    CaptureVolumeResult<void> set_muted(bool muted) override {
        if (const HRESULT result = m_volume->SetMute(muted ? TRUE : FALSE, &VOLUME_EVENT_CONTEXT);
            FAILED(result)) {
            return failure<void>(result);
        }
        return {};
    }

private:
    ComPtr<ISimpleAudioVolume> m_volume;
};

class WindowsCaptureSession final : public CaptureSession {
public:
    explicit WindowsCaptureSession(ComPtr<IAudioSessionControl2> control) : m_control(std::move(control)) {}

    // GetProcessId belongs to IAudioSessionControl2, not IAudioSessionControl, which is why
    // session() upgrades each control it returns.
    CaptureVolumeResult<std::uint32_t> process_id() override {
        DWORD process_id = 0;
        if (const HRESULT result = m_control->GetProcessId(&process_id); FAILED(result)) {
            return failure<std::uint32_t>(result);
        }
        return static_cast<std::uint32_t>(process_id);
    }
    // QueryInterface on the session control gives the session's ISimpleAudioVolume without another
    // lookup through the manager.
    CaptureVolumeResult<std::unique_ptr<SessionVolume>> volume_control() override {
        ComPtr<ISimpleAudioVolume> volume;
        if (const HRESULT result = m_control->QueryInterface(__uuidof(ISimpleAudioVolume), volume.put_void());
            FAILED(result)) {
            return failure<std::unique_ptr<SessionVolume>>(result);
        }
        return std::make_unique<WindowsSessionVolume>(std::move(volume));
    }

private:
    ComPtr<IAudioSessionControl2> m_control;
};

class WindowsSessionList final : public CaptureSessionList {
public:
    explicit WindowsSessionList(ComPtr<IAudioSessionEnumerator> sessions) : m_sessions(std::move(sessions)) {}

    // GetCount answers an int, and a negative count is clamped to 0 so the size_t conversion
    // cannot wrap to a huge number.
    CaptureVolumeResult<std::size_t> count() override {
        int count = 0;
        if (const HRESULT result = m_sessions->GetCount(&count); FAILED(result)) {
            return failure<std::size_t>(result);
        }
        return count > 0 ? static_cast<std::size_t>(count) : 0;
    }
    // Indexes run from 0 to count() - 1 and are narrowed to int for GetSession. The returned
    // IAudioSessionControl is queried for IAudioSessionControl2, and a failure in either step ends
    // the call with its HRESULT text.
    CaptureVolumeResult<std::unique_ptr<CaptureSession>> session(std::size_t index) override {
        ComPtr<IAudioSessionControl> control;
        if (const HRESULT result = m_sessions->GetSession(static_cast<int>(index), control.put());
            FAILED(result)) {
            return failure<std::unique_ptr<CaptureSession>>(result);
        }
        ComPtr<IAudioSessionControl2> control2;
        if (const HRESULT result =
                control->QueryInterface(__uuidof(IAudioSessionControl2), control2.put_void());
            FAILED(result)) {
            return failure<std::unique_ptr<CaptureSession>>(result);
        }
        return std::make_unique<WindowsCaptureSession>(std::move(control2));
    }

private:
    ComPtr<IAudioSessionEnumerator> m_sessions;
};

class WindowsSessionManager final : public CaptureSessionManager {
public:
    explicit WindowsSessionManager(ComPtr<IAudioSessionManager2> manager) : m_manager(std::move(manager)) {}

    CaptureVolumeResult<std::unique_ptr<SessionVolume>> default_session_volume() override {
        ComPtr<ISimpleAudioVolume> volume;
        // No session GUID: this process's default session; stream flags 0.
        if (const HRESULT result = m_manager->GetSimpleAudioVolume(nullptr, 0, volume.put());
            FAILED(result)) {
            return failure<std::unique_ptr<SessionVolume>>(result);
        }
        return std::make_unique<WindowsSessionVolume>(std::move(volume));
    }
    // Enumerates the audio sessions on this endpoint, of any process, as a list read through count
    // and session.
    CaptureVolumeResult<std::unique_ptr<CaptureSessionList>> sessions() override {
        ComPtr<IAudioSessionEnumerator> sessions;
        if (const HRESULT result = m_manager->GetSessionEnumerator(sessions.put()); FAILED(result)) {
            return failure<std::unique_ptr<CaptureSessionList>>(result);
        }
        return std::make_unique<WindowsSessionList>(std::move(sessions));
    }

private:
    ComPtr<IAudioSessionManager2> m_manager;
};

class WindowsEndpointVolume final : public EndpointVolume {
public:
    explicit WindowsEndpointVolume(ComPtr<IAudioEndpointVolume> volume) : m_volume(std::move(volume)) {}

    // The level is a scalar from 0.0 to 1.0 rather than decibels, the same scale the session
    // volume uses.
    CaptureVolumeResult<float> master_level() override {
        float level = 0.0F;
        if (const HRESULT result = m_volume->GetMasterVolumeLevelScalar(&level); FAILED(result)) {
            return failure<float>(result);
        }
        return level;
    }
    // Set at the endpoint, this changes the device's master capture level for every application,
    // not only for this process's session. VOLUME_EVENT_CONTEXT again reaches the change
    // notifications.
    CaptureVolumeResult<void> set_master_level(float level) override {
        if (const HRESULT result = m_volume->SetMasterVolumeLevelScalar(level, &VOLUME_EVENT_CONTEXT);
            FAILED(result)) {
            return failure<void>(result);
        }
        return {};
    }

private:
    ComPtr<IAudioEndpointVolume> m_volume;
};

class WindowsCaptureEndpoint final : public CaptureEndpoint {
public:
    explicit WindowsCaptureEndpoint(ComPtr<IMMDevice> device) : m_device(std::move(device)) {}

    // Any failure to read the name yields nullopt rather than an error text.
    std::optional<std::string> friendly_name() override { return endpoint_friendly_name(*m_device.get()); }

    // Activate creates the requested interface on the device, and CLSCTX_ALL leaves the choice of
    // server context to COM. Each call activates a fresh object.
    CaptureVolumeResult<std::unique_ptr<EndpointVolume>> activate_endpoint_volume() override {
        ComPtr<IAudioEndpointVolume> volume;
        if (const HRESULT result =
                m_device->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_ALL, nullptr, volume.put_void());
            FAILED(result)) {
            return failure<std::unique_ptr<EndpointVolume>>(result);
        }
        return std::make_unique<WindowsEndpointVolume>(std::move(volume));
    }

    CaptureVolumeResult<std::unique_ptr<CaptureSessionManager>> activate_session_manager() override {
        ComPtr<IAudioSessionManager2> manager;
        if (const HRESULT result =
                m_device->Activate(__uuidof(IAudioSessionManager2), CLSCTX_ALL, nullptr, manager.put_void());
            FAILED(result)) {
            return failure<std::unique_ptr<CaptureSessionManager>>(result);
        }
        return std::make_unique<WindowsSessionManager>(std::move(manager));
    }

private:
    ComPtr<IMMDevice> m_device;
};

class WindowsEndpointList final : public CaptureEndpointList {
public:
    explicit WindowsEndpointList(ComPtr<IMMDeviceCollection> devices) : m_devices(std::move(devices)) {}

    CaptureVolumeResult<std::size_t> count() override {
        UINT count = 0;
        if (const HRESULT result = m_devices->GetCount(&count); FAILED(result)) {
            return failure<std::size_t>(result);
        }
        return static_cast<std::size_t>(count);
    }
    // Indexes run from 0 to count() - 1 over the active capture devices collected by
    // active_endpoints.
    CaptureVolumeResult<std::unique_ptr<CaptureEndpoint>> endpoint(std::size_t index) override {
        ComPtr<IMMDevice> device;
        if (const HRESULT result = m_devices->Item(static_cast<UINT>(index), device.put()); FAILED(result)) {
            return failure<std::unique_ptr<CaptureEndpoint>>(result);
        }
        return std::make_unique<WindowsCaptureEndpoint>(std::move(device));
    }

private:
    ComPtr<IMMDeviceCollection> m_devices;
};

class WindowsEnumerator final : public CaptureEndpointEnumerator {
public:
    explicit WindowsEnumerator(ComPtr<IMMDeviceEnumerator> enumerator)
        : m_enumerator(std::move(enumerator)) {}

    // Picks the default capture device for the console role; otherwise it fails with the HRESULT
    // text.
    CaptureVolumeResult<std::unique_ptr<CaptureEndpoint>> default_endpoint() override {
        ComPtr<IMMDevice> device;
        if (const HRESULT result = m_enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, device.put());
            FAILED(result)) {
            return failure<std::unique_ptr<CaptureEndpoint>>(result);
        }
        return std::make_unique<WindowsCaptureEndpoint>(std::move(device));
    }
    // DEVICE_STATE_ACTIVE leaves out disabled, unplugged and absent capture devices.
    CaptureVolumeResult<std::unique_ptr<CaptureEndpointList>> active_endpoints() override {
        ComPtr<IMMDeviceCollection> devices;
        if (const HRESULT result =
                m_enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, devices.put());
            FAILED(result)) {
            return failure<std::unique_ptr<CaptureEndpointList>>(result);
        }
        return std::make_unique<WindowsEndpointList>(std::move(devices));
    }

private:
    ComPtr<IMMDeviceEnumerator> m_enumerator;
};

class WindowsCaptureVolumeSystem final : public CaptureVolumeSystem {
public:
    // Each call creates a new MMDeviceEnumerator, and COM is initialised only for the calling
    // thread.
    CaptureVolumeResult<std::unique_ptr<CaptureEndpointEnumerator>> create_enumerator() override {
        // The thread may already be in an apartment (S_FALSE, or RPC_E_CHANGED_MODE for a
        // single-threaded one); the enumerator works in either, so the result does not matter. COM
        // stays initialised: the capture thread may call again, and uninitialising could pull COM
        // from under someone else on this thread.
        static_cast<void>(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        ComPtr<IMMDeviceEnumerator> enumerator;
        if (const HRESULT result = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                                    __uuidof(IMMDeviceEnumerator), enumerator.put_void());
            FAILED(result)) {
            return failure<std::unique_ptr<CaptureEndpointEnumerator>>(result);
        }
        return std::make_unique<WindowsEnumerator>(std::move(enumerator));
    }

    // DWORD is already 32 bits, so the cast loses nothing.
    std::uint32_t current_process_id() override { return static_cast<std::uint32_t>(GetCurrentProcessId()); }
};

}  // namespace

// Formats an HRESULT as its system message plus the code in eight hex digits, so E_ACCESSDENIED
// ends in " (0x80070005)". A code without a message, or a message that will not convert, becomes
// "Unknown error".
std::string hresult_text(HRESULT result) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(result), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // The view points into the system-allocated buffer, so it is converted before LocalFree; a
    // null buffer gives an empty view.
    std::wstring_view message(buffer, buffer != nullptr ? length : 0);
    // System messages end with a line break (and often a full stop before it).
    while (!message.empty() &&
           (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
        message.remove_suffix(1);
    }
    std::string text = utf8_from_wide(message).value_or(std::string());
    if (buffer != nullptr) {
        LocalFree(buffer);
    }
    if (text.empty()) {
        text = "Unknown error";
    }
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    return text + " (" + code + ")";
}

// Anything other than a non-null wide string, including an empty PROPVARIANT, gives nullopt.
std::optional<std::string> property_value_text(const PROPVARIANT& value) {
    // Windows stores friendly names as VT_LPWSTR.
    if (value.vt != VT_LPWSTR || value.pwszVal == nullptr) {
        return std::nullopt;
    }
    return utf8_from_wide(value.pwszVal);
}

// Opens the endpoint's property store read-only and reads PKEY_Device_FriendlyName into a
// PropVariantValue. A failure at either step gives nullopt.
std::optional<std::string> endpoint_friendly_name(IMMDevice& endpoint) {
    ComPtr<IPropertyStore> store;
    if (FAILED(endpoint.OpenPropertyStore(STGM_READ, store.put()))) {
        return std::nullopt;
    }
    PropVariantValue name;
    if (FAILED(store->GetValue(PKEY_Device_FriendlyName, name.get()))) {
        return std::nullopt;
    }
    return property_value_text(name.value());
}

}  // namespace tq::platform::windows

namespace tq::platform {

// Returns the Windows implementation of the platform factory. Creating it touches no COM, which
// starts only in create_enumerator.
std::unique_ptr<CaptureVolumeSystem> create_capture_volume_system() {
    return std::make_unique<windows::WindowsCaptureVolumeSystem>();
}

}  // namespace tq::platform
