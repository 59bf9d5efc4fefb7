#include "platform/app_data_dir.h"

#include "platform/windows/co_task_mem.h"

#include <shlobj.h>

namespace tq::platform {

std::optional<std::filesystem::path> user_data_base_dir() {
    PWSTR raw = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &raw);
    // The string must be freed whether or not the call succeeded.
    const windows::CoTaskMemPtr<wchar_t> owned(raw);
    if (FAILED(result) || owned == nullptr || owned.get()[0] == L'\0') {
        return std::nullopt;
    }
    // path stores UTF-16 natively on Windows: no code-page conversion, nothing lost.
    return std::filesystem::path(owned.get());
}

}  // namespace tq::platform
