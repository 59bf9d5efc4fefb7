#pragma once
// A minisign key pair made for one test with the minisign program (no password), and signatures
// made with it, so that the updater's checks meet what the real tool writes.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "file_text.h"
#include "temp_dir.h"

namespace tq::testing {

// Base64 without line breaks, as minisign's texts and the update manifests carry keys and signatures.
inline std::string base64(const std::string& bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

class MinisignKeys {
public:
    MinisignKeys() {
        run("minisign -G -f -W -p " + pub().string() + " -s " + key().string());
        public_file = read_file(pub());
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
        return read_file(signature);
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

    TempDir m_dir{"tq-minisign"};
};

}  // namespace tq::testing
