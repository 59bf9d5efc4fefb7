// Core Audio as Wine offers it: an enumerator, but no capture endpoint at all. The normalisation's
// decisions are covered natively over a fake; here the real calls and their plumbing.
#include "audio/capture_volume.h"
#include "platform/capture_volume.h"
#include "platform/windows/capture_volume_windows.h"
#include "platform/windows/com_ptr.h"
#include "../../support/capture_volume_outcome.h"

#include <objbase.h>

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace {

using tq::platform::windows::ComPtr;

// The HRESULT form of the Win32 ERROR_NOT_FOUND code. Giving it a name lets it sit in the table
// beside the predefined E_ constants.
constexpr HRESULT kElementNotFound = static_cast<HRESULT>(0x80070490);

using tq::testing::normalize;
using tq::testing::Outcome;

TEST(CoreAudioCaptureVolume, WithoutACaptureEndpointAnswersFalseOnEveryKindOfThread) {
    // The capture thread may arrive with COM not initialised, or already in either apartment.
    enum class Apartment { none, multithreaded, single_threaded };
    // Each apartment case runs on a fresh thread, so the COM state set by CoInitializeEx ends with
    // that thread and reaches neither the next case nor gtest's own thread.
    for (const Apartment apartment :
         {Apartment::none, Apartment::multithreaded, Apartment::single_threaded}) {
        SCOPED_TRACE(static_cast<int>(apartment));
        Outcome first;
        Outcome again;
        std::thread thread([&] {
            if (apartment != Apartment::none) {
                CoInitializeEx(nullptr, apartment == Apartment::multithreaded ? COINIT_MULTITHREADED
                                                                              : COINIT_APARTMENTTHREADED);
            }
            // The second call runs on a thread the first call has already used, and it must give
            // the same answer.
            first = normalize("USB Microphone");
            again = normalize("USB Microphone");
        });
        thread.join();
        // The outcomes were written on the worker thread, and join orders those writes before
        // these reads.
        for (const Outcome& outcome : {first, again}) {
            EXPECT_FALSE(outcome.ready);
            EXPECT_EQ(outcome.errors, "No capture device found for volume normalization: USB Microphone\n");
        }
    }
}

TEST(CoreAudioCaptureVolume, EnumeratorAnswersElementNotFoundAndAnEmptyList) {
    const auto system = tq::platform::create_capture_volume_system();
    auto enumerator = system->create_enumerator();
    ASSERT_TRUE(enumerator.has_value()) << enumerator.error();

    const auto endpoint = (*enumerator)->default_endpoint();
    ASSERT_FALSE(endpoint.has_value());
    // Only the code suffix is compared, because the wording of the message before it comes from
    // the system.
    EXPECT_TRUE(endpoint.error().ends_with(" (0x80070490)")) << endpoint.error();

    auto list = (*enumerator)->active_endpoints();
    ASSERT_TRUE(list.has_value()) << list.error();
    // An empty active list is a successful count of zero, not an error.
    const auto count = (*list)->count();
    ASSERT_TRUE(count.has_value()) << count.error();
    EXPECT_EQ(*count, 0U);
    EXPECT_EQ(system->current_process_id(), GetCurrentProcessId());
}

TEST(CoreAudioCaptureVolume, ErrorTextIsTheSystemMessageAndTheCode) {
    for (const auto& [result, code] : {std::pair{E_ACCESSDENIED, std::string(" (0x80070005)")},
                                       std::pair{kElementNotFound, std::string(" (0x80070490)")},
                                       std::pair{E_OUTOFMEMORY, std::string(" (0x8007000E)")}}) {
        const std::string text = tq::platform::windows::hresult_text(result);
        SCOPED_TRACE(text);
        ASSERT_TRUE(text.ends_with(code));
        // Stripping the code suffix leaves the message itself. It must be non-empty and a single
        // line. FormatMessage texts end in a line break, so that line break must have been
        // removed. It must also differ from the fallback text used for codes with no message.
        const std::string message = text.substr(0, text.size() - code.size());
        EXPECT_FALSE(message.empty());
        EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos);
        EXPECT_NE(message, "Unknown error");
    }
    // A code the system has no message for still names itself.
    EXPECT_EQ(tq::platform::windows::hresult_text(static_cast<HRESULT>(0xA0BADC0D)),
              "Unknown error (0xA0BADC0D)");
}

TEST(CoreAudioCaptureVolume, PropertyValueTextTakesWideStringsOnly) {
    // The text includes characters inside the BMP and a microphone emoji outside it, which UTF-16
    // stores as a surrogate pair. The conversion to UTF-8 therefore has to join the pair.
    const std::wstring name = L"Mikrofon (Realtek\u00AE Audio) \u03A3\U0001F3A4";
    tq::platform::windows::PropVariantValue text;
    text.get()->vt = VT_LPWSTR;
    // CoTaskMemAlloc is the allocator that PropVariantClear releases a VT_LPWSTR with.
    text.get()->pwszVal = static_cast<wchar_t*>(CoTaskMemAlloc((name.size() + 1) * sizeof(wchar_t)));
    ASSERT_NE(text.get()->pwszVal, nullptr);
    // std::wstring::copy writes no terminator, so the next line adds one.
    name.copy(text.get()->pwszVal, name.size());
    text.get()->pwszVal[name.size()] = L'\0';
    EXPECT_EQ(tq::platform::windows::property_value_text(text.value()),
              "Mikrofon (Realtek\u00AE Audio) \u03A3\U0001F3A4");

    // An untouched value and a VT_UI4 number both give nullopt: only wide strings are read as
    // text.
    const tq::platform::windows::PropVariantValue empty;
    EXPECT_EQ(tq::platform::windows::property_value_text(empty.value()), std::nullopt);
    tq::platform::windows::PropVariantValue number;
    number.get()->vt = VT_UI4;
    number.get()->ulVal = 7;
    EXPECT_EQ(tq::platform::windows::property_value_text(number.value()), std::nullopt);
}

// Counts its references, like every COM object.
class CountedObject final : public IUnknown {
public:
    // A failed query sets the out pointer to null first, as COM requires.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    // Release never deletes, because the objects live on the test's stack; the count is only
    // observed.
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    ULONG references = 1;
};

TEST(ComPtr, ReleasesItsReferenceExactlyOnce) {
    CountedObject first;
    CountedObject second;
    {
        ComPtr<IUnknown> owner(&first);
        // Moving transfers the reference without calling AddRef or Release. The count stays 1 and
        // the source becomes null.
        ComPtr<IUnknown> moved(std::move(owner));
        EXPECT_EQ(owner.get(), nullptr);
        EXPECT_EQ(first.references, 1U);
        // Handing the pointer out for a new reference gives up the one it held.
        *moved.put() = &second;
        // put() released first's reference, dropping its count to 0. The raw &second written
        // through put() is adopted without AddRef.
        EXPECT_EQ(first.references, 0U);
        ComPtr<IUnknown> assigned;
        assigned = std::move(moved);
        // Move-assigning into an empty ComPtr keeps second's single reference.
        EXPECT_EQ(second.references, 1U);
    }
    // Leaving the scope releases second once, through `assigned`. The moved-from pointers are
    // empty and release nothing.
    EXPECT_EQ(second.references, 0U);
}

}  // namespace
