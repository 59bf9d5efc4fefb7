/*
 * Turns a store name supplied by the page into a file path under the data folder, and checks a
 * store file's text before the store uses it. resolve_store_path walks the name one step at a
 * time, and parse_store_file limits nesting before it parses. store_file_text writes the format
 * that parse_store_file reads back.
 */
#include "host/store_file.h"

#include "common/json_depth.h"

namespace tq::host {

std::expected<std::filesystem::path, std::string> resolve_store_path(const std::filesystem::path& data_dir,
                                                                     std::string_view name) {
    auto refuse = [&](const std::string& why) -> std::expected<std::filesystem::path, std::string> {
        return std::unexpected("the store path \"" + std::string(name) + "\" is refused: " + why);
    };
    if (name.empty()) return refuse("it is empty");
    if (name.find('\0') != std::string_view::npos) return refuse("it holds a NUL character");
    // ':' would name a drive ("C:x") or an alternate data stream on Windows.
    if (name.find(':') != std::string_view::npos) return refuse("it holds a ':'");
    if (name.front() == '/' || name.front() == '\\')
        return refuse("it must be relative to the application data folder");
    std::filesystem::path file = data_dir;
    std::size_t start = 0;
    // The <= lets the loop see the step after a final separator, so "a/" ends in an empty step and
    // is refused; start = end + 1 past the end stops the loop. Example: "profiles//./work.json"
    // skips the empty and "." steps and gives data_dir/profiles/work.json.
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        std::string_view step = name.substr(start, end - start);
        if (step == "..") return refuse("it must not leave the application data folder");
        if (step.empty() && end == name.size()) return refuse("it names a folder, not a file");
        if (!step.empty() && step != ".") file /= std::string(step);
        start = end + 1;
    }
    // Catches names made only of "." and empty steps, such as "." or "./.".
    if (file == data_dir) return refuse("it names a folder, not a file");
    return file;
}

std::expected<nlohmann::ordered_json, std::string> parse_store_file(const std::filesystem::path& file,
                                                                    std::string_view text) {
    // Depth is measured before parsing, so the parser never sees deeper input.
    if (json_nesting_depth(text) > kMaxStoreFileDepth) {
        return std::unexpected("the store file " + file.string() + " is nested deeper than " +
                               std::to_string(kMaxStoreFileDepth) + " levels; it was left as it is");
    }
    nlohmann::ordered_json entries;
    try {
        entries = nlohmann::ordered_json::parse(text);
    } catch (const nlohmann::json::exception& e) {  // a syntax error, or a number out of range (1e400)
        return std::unexpected("the store file " + file.string() + " is not valid JSON (" + e.what() +
                               "); it was left as it is");
    }
    // Valid JSON that is not an object is still refused; "[1]", for example, is reported as JSON
    // array.
    if (!entries.is_object()) {
        return std::unexpected("the store file " + file.string() + " holds JSON " +
                               std::string(entries.type_name()) + ", not an object; it was left as it is");
    }
    return entries;
}

std::string store_file_text(const nlohmann::ordered_json& entries) {
    // ensure_ascii is off, and invalid UTF-8 in a string is replaced by U+FFFD rather than
    // throwing.
    return entries.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace tq::host
