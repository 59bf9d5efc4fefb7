// The test build's extra certificate is read when a request is made: the loopback services write it
// after the program was built, and a missing file must leave the system's authorities alone.

#include "common/build_settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace tq {
namespace {

TEST(BuildSettings, ReadsTheCertificateFileAsItIsAtTheTimeOfTheCall) {
    const testing::TempDir dir("tq-ca");
    const std::string path = (dir.path() / "ca.pem").string();
    EXPECT_EQ(read_ca_file(path), std::nullopt) << "not written yet";
    std::ofstream(path) << "first";
    EXPECT_EQ(read_ca_file(path), "first");
    std::ofstream(path) << "second";
    EXPECT_EQ(read_ca_file(path), "second");
    EXPECT_EQ(read_ca_file(""), std::nullopt);
    EXPECT_EQ(read_ca_file(dir.path().string()), std::nullopt) << "a folder";
}

TEST(BuildSettings, TheTestCertificateIsTheConfiguredFile) {
    EXPECT_EQ(test_ca_pem(), read_ca_file(test_ca_file()));
    EXPECT_TRUE(vendor_api_base().starts_with("https://"));
    EXPECT_TRUE(model_host().starts_with("https://"));
}

}  // namespace
}  // namespace tq
