#include "platform/autostart.h"

namespace tq::platform {

std::expected<std::string, std::string> desktop_exec_line(const std::filesystem::path& executable,
                                                          const std::vector<std::string>& args) {
    std::vector<std::string> words{executable.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::string line;
    for (const std::string& word : words) {
        for (unsigned char c : word) {
            if (c < 0x20 || c == 0x7f)
                return std::unexpected("the start-at-login entry cannot hold \"" + word +
                                       "\": it has a control character");
        }
        // Reserved characters of the Exec key make an argument quoted; inside quotes '"', '`', '$'
        // and '\' take a backslash. The key is a string value too: its backslashes are doubled
        // again, and '%' (a field code) is written "%%".
        bool quote = word.empty() || word.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string::npos;
        std::string quoted;
        for (char c : word) {
            if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
            if (c == '%') quoted += '%';
            quoted += c;
        }
        if (quote) quoted = "\"" + quoted + "\"";
        std::string escaped;
        for (char c : quoted) {
            if (c == '\\') escaped += '\\';
            escaped += c;
        }
        line += (line.empty() ? "" : " ") + escaped;
    }
    return line;
}

std::string windows_command_line(const std::string& executable, const std::vector<std::string>& args) {
    // A path holds no '"': plain quotes are enough for the program name.
    std::string line = "\"" + executable + "\"";
    for (const std::string& arg : args) {
        line += ' ';
        if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
            line += arg;
            continue;
        }
        // Backslashes double only before a quote (and before the closing quote).
        line += '"';
        std::size_t backslashes = 0;
        for (char c : arg) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            if (c == '"') backslashes = backslashes * 2 + 1;
            line.append(backslashes, '\\');
            backslashes = 0;
            line += c;
        }
        line.append(backslashes * 2, '\\');
        line += '"';
    }
    return line;
}

}  // namespace tq::platform
