#pragma once
// A private application data directory for one test, removed with everything in it afterwards.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "local_whisper/model_file.h"
#include "local_whisper/model_layout.h"
#include "temp_dir.h"

namespace tq::testing {

class ModelDir {
public:
    [[nodiscard]] std::filesystem::path models() const { return data_dir / "models"; }
    [[nodiscard]] std::filesystem::path model() const { return models() / "ggml-base.en.bin"; }
    [[nodiscard]] std::filesystem::path partial() const { return models() / "ggml-base.en.bin.part"; }

    // A sparse file of `size` bytes (holes cost no disk), in a folder made if missing.
    static void make_file(const std::filesystem::path& path, std::uint64_t size) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc).close();
        std::filesystem::resize_file(path, size);
    }

    // A sparse file of the model's size that starts with its header (the ggml magic and the base
    // model's hyperparameters), so it counts as present; whisper.cpp would still refuse it.
    static void make_model(const std::filesystem::path& path) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        const auto put = [&out](std::uint32_t value) {
            const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8),
                                   static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
            out.write(bytes, 4);
        };
        put(0x67676d6c);
        for (const std::int32_t value : local_whisper::kBaseEnShape.hyperparameters)
            put(static_cast<std::uint32_t>(value));
        out.close();
        std::filesystem::resize_file(path, local_whisper::kModelBytes);
    }

    TempDir temp{"tq-model"};
    std::filesystem::path root = temp.path();
    std::filesystem::path data_dir = root / "com.pell.tallowquill";
};

}  // namespace tq::testing
