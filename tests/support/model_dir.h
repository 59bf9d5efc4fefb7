#pragma once
// A private application data directory for one test, removed with everything in it afterwards.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include <stdlib.h>

namespace tq::testing {

class ModelDir {
public:
    ModelDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tq-model-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root = pattern;
        data_dir = root / "com.pell.tallowquill";
    }
    ~ModelDir() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    ModelDir(const ModelDir&) = delete;
    ModelDir& operator=(const ModelDir&) = delete;

    [[nodiscard]] std::filesystem::path models() const { return data_dir / "models"; }
    [[nodiscard]] std::filesystem::path model() const { return models() / "ggml-base.en.bin"; }
    [[nodiscard]] std::filesystem::path partial() const { return models() / "ggml-base.en.bin.part"; }

    // A sparse file of `size` bytes (holes cost no disk), in a folder made if missing.
    static void make_file(const std::filesystem::path& path, std::uint64_t size) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc).close();
        std::filesystem::resize_file(path, size);
    }

    std::filesystem::path root;
    std::filesystem::path data_dir;
};

}  // namespace tq::testing
