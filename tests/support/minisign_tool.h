#pragma once
// A minisign key pair made for one test with the minisign program (no password), and signatures
// made with it, so that the updater's checks meet what the real tool writes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "temp_dir.h"

namespace tq::testing {

class MinisignKeys {
public:
    MinisignKeys() {
        run("minisign -G -f -W -p " + pub().string() + " -s " + key().string());
        public_file = read(pub());
        // The key line: the second line of the ".pub" file.
        public_line = public_file.substr(public_file.find('\n') + 1);
        public_line = public_line.substr(0, public_line.find('\n'));
    }

    // The ".minisig" text of `content`, prehashed by default or in the legacy format.
    [[nodiscard]] std::string sign(const std::string& content, bool legacy = false,
                                   const std::string& trusted_comment = "tallowquill test package") const {
        const std::filesystem::path file = m_dir.path() / "package";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        const std::filesystem::path signature = m_dir.path() / "package.minisig";
        run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s " + key().string() + " -m " +
            file.string() + " -x " + signature.string() + " -t '" + trusted_comment + "'");
        return read(signature);
    }

    std::string public_file;  // the whole ".pub" text
    std::string public_line;  // its key line

private:
    [[nodiscard]] std::filesystem::path pub() const { return m_dir.path() / "test.pub"; }
    [[nodiscard]] std::filesystem::path key() const { return m_dir.path() / "test.key"; }

    static void run(const std::string& command) {
        const int status = std::system((command + " >/dev/null 2>&1 </dev/null").c_str());
        if (status != 0) ADD_FAILURE() << "failed (is minisign installed?): " << command;
    }
    static std::string read(const std::filesystem::path& path) {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    TempDir m_dir{"tq-minisign"};
};

}  // namespace tq::testing
