#pragma once
// A private application data directory for one test, removed with everything in it afterwards.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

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

    TempDir temp{"tq-model"};
    std::filesystem::path root = temp.path();
    std::filesystem::path data_dir = root / "com.pell.tallowquill";
};

}  // namespace tq::testing
