#pragma once
// Pieces of the Core Audio capture-volume seam that stand on their own: the event context of
// every level and mute change, error texts of failed calls, and the friendly name of an endpoint.
// Any thread on which COM is initialised.

#include <mmdeviceapi.h>
#include <propidl.h>
#include <windows.h>

#include <optional>
#include <string>

namespace tq::platform::windows {

// Passed with every level and mute change this program makes, so that its own change
// notifications can be told apart from other programs' changes.
inline constexpr GUID VOLUME_EVENT_CONTEXT = {
    0x8A3F2C1D, 0x4B5E, 0x6F70, {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8}};

// The system's message for a failed call followed by its code: "<message> (0x80070490)".
[[nodiscard]] std::string hresult_text(HRESULT result);

// The text of a wide-string property value (VT_LPWSTR) as UTF-8; nothing for other types.
[[nodiscard]] std::optional<std::string> property_value_text(const PROPVARIANT& value);

// PKEY_Device_FriendlyName from the endpoint's property store opened for reading; nothing when the
// store cannot be opened, the value cannot be read or it is not text.
[[nodiscard]] std::optional<std::string> endpoint_friendly_name(IMMDevice& endpoint);

// A PROPVARIANT that is cleared (PropVariantClear) when it goes.
class PropVariantValue {
public:
    PropVariantValue() noexcept { PropVariantInit(&m_value); }
    ~PropVariantValue() { PropVariantClear(&m_value); }
    PropVariantValue(const PropVariantValue&) = delete;
    PropVariantValue& operator=(const PropVariantValue&) = delete;

    [[nodiscard]] PROPVARIANT* get() noexcept { return &m_value; }
    [[nodiscard]] const PROPVARIANT& value() const noexcept { return m_value; }

private:
    PROPVARIANT m_value;
};

}  // namespace tq::platform::windows
