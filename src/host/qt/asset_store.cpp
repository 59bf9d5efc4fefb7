/*
 * Reads the embedded page files. find_asset scans the table for an exact path, decompress_asset
 * streams one record's brotli data through a fixed 64 KiB buffer, and mime_type_for maps the last
 * extension to a content type. The asset scheme handler calls them in that order for each request,
 * and they keep no state between calls.
 */
#include "host/qt/asset_store.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <memory>
#include <utility>

namespace tq::host {

const Asset* find_asset(std::span<const Asset> assets, std::string_view path) {
    // An empty path and "/" both stand for "/index.html". Any other path must equal a record's
    // path exactly, including case and the leading slash.
    if (path.empty() || path == "/") path = "/index.html";
    auto found =
        std::find_if(assets.begin(), assets.end(), [&](const Asset& asset) { return path == asset.path; });
    return found == assets.end() ? nullptr : &*found;
}

std::expected<std::string, std::string> decompress_asset(const Asset& asset) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return std::unexpected(std::string("out of memory for the brotli decoder"));

    std::string out;
    std::array<std::uint8_t, 64 * 1024> chunk;
    // The whole record is given as input at once; only the output is split into chunks.
    std::size_t available_in = asset.size;
    const std::uint8_t* next_in = asset.data;
    for (;;) {
        std::size_t available_out = chunk.size();
        std::uint8_t* next_out = chunk.data();
        BrotliDecoderResult result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                                   &available_out, &next_out, nullptr);
        // This round's output is appended before the result is judged, so a full chunk is kept
        // when the decoder asks for more room.
        out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
        // A full chunk means another pass with an empty chunk and the input still left.
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        // All input was already supplied, so a decoder that wants more has been given a truncated
        // stream.
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
            return std::unexpected(std::string(asset.path) + ": compressed data ends too early");
        }
        return std::unexpected(std::string(asset.path) + ": " +
                               BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
    }
}

std::string_view mime_type_for(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"html", "text/html"},        {"htm", "text/html"},     {"js", "text/javascript"},
        {"mjs", "text/javascript"},   {"css", "text/css"},      {"json", "application/json"},
        {"map", "application/json"},  {"svg", "image/svg+xml"}, {"png", "image/png"},
        {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},   {"gif", "image/gif"},
        {"webp", "image/webp"},       {"ico", "image/x-icon"},  {"woff2", "font/woff2"},
        {"woff", "font/woff"},        {"ttf", "font/ttf"},      {"otf", "font/otf"},
        {"wasm", "application/wasm"}, {"txt", "text/plain"},    {"wav", "audio/wav"},
    };
    std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    // A dot counts only inside the last path segment. "/v1.2/readme" has its last dot before the
    // last slash, so it is unknown, while "/a/b.JS" gives "js" after lower-casing.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return "application/octet-stream";
    }
    // Only the text after the last dot is used: "app.min.js" gives "js", and "data.tar.gz" gives
    // "gz", which is unknown.
    std::string extension(path.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [known, type] : kTypes) {
        if (extension == known) return type;
    }
    return "application/octet-stream";
}

}  // namespace tq::host
