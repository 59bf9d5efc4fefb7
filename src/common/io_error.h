#pragma once
// The system's I/O error text as the program shows it: "<message> (os error N)".

#include <string>
#include <system_error>

namespace tq {

[[nodiscard]] inline std::string io_error_text(const std::error_code& error) {
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

}  // namespace tq
