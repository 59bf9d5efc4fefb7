#pragma once
// Description of a desktop window: the answer of get_focused_app. Any field may be empty.

#include <string>

namespace tq {

struct FocusedApp {
    std::string name;       // window title
    std::string className;  // window class; named as the page reads it
    std::string exe;        // file name of the owning process's executable

    friend bool operator==(const FocusedApp&, const FocusedApp&) = default;
};

}  // namespace tq
