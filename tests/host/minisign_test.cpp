/*
 * Tests minisign key and signature parsing and verification against keys and signatures made by
 * the test support tool. Two independent key sets are made once for the whole suite. The tests
 * sign fixed content and check two things. First, every key and signature form the tool writes
 * verifies, under both the prehashed and the legacy algorithm. Second, each kind of tampering or
 * mismatch is refused with its own message. The helpers split and rebuild a .minisig text line by
 * line, so a single line can be swapped or re-encoded.
 */
#include "host/updater/minisign.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/minisign_tool.h"

namespace tq::updater {
namespace {

using testing::base64;

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// The n-th line (from 0) of a ".minisig" text replaced.
std::string with_line(const std::string& minisig, int n, const std::string& line) {
    std::size_t start = 0;
    // Skips n newlines, and each new start is just past the previous newline.
    for (int i = 0; i < n; ++i) start = minisig.find('\n', start) + 1;
    // Keeps everything from line n's own newline onward, so the number of lines and the trailing
    // newline stay the same.
    return minisig.substr(0, start) + line + minisig.substr(minisig.find('\n', start));
}

std::string line_of(const std::string& minisig, int n) {
    std::size_t start = 0;
    for (int i = 0; i < n; ++i) start = minisig.find('\n', start) + 1;
    // Takes the characters from start up to the next newline, leaving the newline out.
    return minisig.substr(start, minisig.find('\n', start) - start);
}

// Runs the three steps in order and returns the first error, so each expected message in the tests
// shows which step refused.
std::expected<void, std::string> verify(const std::string& key_text, const std::string& signature_text,
                                        const std::string& content) {
    auto key = parse_minisign_public_key(key_text);
    if (!key) return std::unexpected(key.error());
    auto signature = parse_minisign_signature(signature_text);
    if (!signature) return std::unexpected(signature.error());
    return verify_minisign(*key, *signature, bytes_of(content));
}

class MinisignTest : public ::testing::Test {
protected:
    // Made once per suite and shared by every test through the static pointers. other_keys is a
    // second, independent key set, used for the wrong-key case.
    static void SetUpTestSuite() {
        keys = new testing::MinisignKeys();
        other_keys = new testing::MinisignKeys();
    }
    static void TearDownTestSuite() {
        delete keys;
        delete other_keys;
    }
    static inline testing::MinisignKeys* keys = nullptr;
    static inline testing::MinisignKeys* other_keys = nullptr;
    const std::string content = "#!/bin/sh\necho new tallowquill\n";
};

TEST_F(MinisignTest, EveryFormTheToolWritesVerifiesInBothAlgorithms) {
    auto from_file = parse_minisign_public_key(keys->public_file);
    ASSERT_TRUE(from_file) << from_file.error();
    // The id that the tool writes in the key's comment.
    EXPECT_NE(keys->public_file.find("minisign public key " + key_id_text(from_file->key_id)),
              std::string::npos)
        << keys->public_file;

    // legacy false gives a prehashed signature, so parsed->prehashed must be the opposite of
    // legacy.
    for (bool legacy : {false, true}) {
        const std::string minisig = keys->sign(content, legacy);
        auto parsed = parse_minisign_signature(minisig);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed->prehashed, !legacy);
        EXPECT_EQ(parsed->trusted_comment, "tallowquill test package");
        // Three key forms times two signature forms make six verifications per algorithm, twelve
        // in all.
        for (const std::string& key : {keys->public_file, keys->public_line, base64(keys->public_file)}) {
            for (const std::string& signature : {minisig, base64(minisig)}) {
                SCOPED_TRACE((legacy ? "legacy, key " : "prehashed, key ") + key + ", signature " +
                             signature);
                auto verified = verify(key, signature, content);
                EXPECT_TRUE(verified) << verified.error();
            }
        }
    }
}

// As the tool's printf of the number: no leading zeros (about one key in 256 starts with a zero byte).
TEST(MinisignKeyId, IsWrittenAsTheToolWritesIt) {
    const std::vector<std::pair<std::array<std::uint8_t, 8>, std::string>> cases = {
        {{0x17, 0x69, 0xDD, 0x6C, 0xD6, 0xD2, 0x10, 0x00}, "10D2D66CDD6917"},
        {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xAB}, "AB07060504030201"},
        {{0x0F, 0, 0, 0, 0, 0, 0, 0}, "F"},
        {{}, "0"},
    };
    for (const auto& [id, text] : cases) EXPECT_EQ(key_id_text(id), text);
}

TEST_F(MinisignTest, EachBrokenLinkIsRefusedWithItsText) {
    const std::string minisig = keys->sign(content);
    const std::string legacy = keys->sign(content, true);
    // Parsed only for their key ids, which build the expected wrong-key message.
    auto own_id = parse_minisign_public_key(keys->public_line);
    auto other_id = parse_minisign_public_key(other_keys->public_line);
    ASSERT_TRUE(own_id && other_id);

    // A signature line of the legacy file under the prehashed algorithm's name.
    const std::string renamed_algorithm = [&] {
        unsigned char raw[80] = {};
        const std::string line = line_of(legacy, 1);
        EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(line.data()),
                        static_cast<int>(line.size()));
        raw[1] = 'D';
        return with_line(legacy, 1, base64(std::string(reinterpret_cast<char*>(raw), 74)));
    }();
    const std::string unknown_algorithm = [&] {
        unsigned char raw[80] = {};
        const std::string line = line_of(minisig, 1);
        EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(line.data()),
                        static_cast<int>(line.size()));
        // Changing the first byte instead gives a name the parser does not know, and the expected
        // error quotes it as "XD".
        raw[0] = 'X';
        return with_line(minisig, 1, base64(std::string(reinterpret_cast<char*>(raw), 74)));
    }();

    struct Case {
        const char* what;
        std::string key, signature, content, error;
    };
    // Each case changes one thing from a good key, signature and content, and names the exact
    // error. The global-line case cuts the text after its second-to-last newline, dropping the
    // last line. Its rfind starts at size - 2 so the final newline is skipped.
    const Case cases[] = {
        {"another package", keys->public_line, minisig, content + " ",
         "the update's signature does not match the package"},
        {"another package, legacy", keys->public_line, legacy, "x",
         "the update's signature does not match the package"},
        {"the legacy signature read as prehashed", keys->public_line, renamed_algorithm, content,
         "the update's signature does not match the package"},
        {"another key", other_keys->public_line, minisig, content,
         "the update is signed with another key (key id " + key_id_text(own_id->key_id) +
             ", this build trusts " + key_id_text(other_id->key_id) + ")"},
        {"an edited trusted comment", keys->public_line,
         with_line(minisig, 2, "trusted comment: version 9.9.9"), content,
         "the update signature's trusted comment does not verify"},
        {"an unknown algorithm", keys->public_line, unknown_algorithm, content,
         "the update signature uses an unknown algorithm \"XD\""},
        {"a signature without its global line", keys->public_line,
         minisig.substr(0, minisig.rfind('\n', minisig.size() - 2)), content,
         "the update signature is not a minisign signature"},
        {"text that is no signature", keys->public_line, "c2lnbmF0dXJl", content,
         "the update signature is not a minisign signature"},
        {"the placeholder as key", "YOUR_PUBLIC_KEY_HERE", minisig, content,
         "the update public key is not a minisign public key"},
        {"a signature line as key", line_of(minisig, 1), minisig, content,
         "the update public key is not a minisign public key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto verified = verify(c.key, c.signature, c.content);
        // ASSERT stops at the first case that verifies, because error() may not be read when there
        // is no error.
        ASSERT_FALSE(verified);
        EXPECT_EQ(verified.error(), c.error);
    }
}

}  // namespace
}  // namespace tq::updater
