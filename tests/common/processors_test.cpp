/*
 * Tests the processor limits. cgroup_cpu_quota reads the text of /proc/self/cgroup, finds the v2
 * group or the v1 cpu controller under a given root, and returns the smallest quota of the group
 * and its parents, rounded up to whole processors. Without any limit it returns nothing.
 * available_processors must stay between one and the machine's count.
 */
#include "common/processors.h"

#include <gtest/gtest.h>

#include "../support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

namespace tq {
namespace {

namespace fs = std::filesystem;

class CgroupQuotaTest : public ::testing::Test {
protected:
    // Creates the parent folders first, so nested cgroup paths can be written in one call.
    void write(const fs::path& file, const std::string& text) {
        fs::create_directories((root / file).parent_path());
        std::ofstream(root / file) << text;
    }

    testing::TempDir temp{"tq-cgroup"};
    fs::path root = temp.path();
};

TEST_F(CgroupQuotaTest, TheSmallestLimitOfTheGroupAndItsParentsInWholeProcessors) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        std::string proc_self_cgroup;
        std::optional<unsigned> quota;
    };
    // Quota over period rounds up, so 50000/100000 gives 1 and 150000/100000 gives 2. v1 uses the
    // line whose controllers include cpu, including the joint "cpu,cpuacct" mount, and "/../.." is
    // refused.
    const Case cases[] = {
        {"v2 two processors", {{"app/cpu.max", "200000 100000\n"}}, "0::/app\n", 2u},
        {"v2 without a limit", {{"app/cpu.max", "max 100000\n"}}, "0::/app\n", std::nullopt},
        {"v2 part of a processor counts as one", {{"app/cpu.max", "50000 100000\n"}}, "0::/app\n", 1u},
        {"v2 one and a half round up", {{"app/cpu.max", "150000 100000\n"}}, "0::/app\n", 2u},
        {"v2 the parent's smaller limit holds",
         {{"outer/cpu.max", "300000 100000\n"}, {"outer/inner/cpu.max", "max 100000\n"}},
         "0::/outer/inner\n",
         3u},
        {"v2 no file", {}, "0::/\n", std::nullopt},
        {"v1 quota over period",
         {{"cpu/cpu.cfs_quota_us", "400000\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
         "4:memory:/x\n1:cpu:/\n0::/\n",
         4u},
        {"v1 without a limit",
         {{"cpu/cpu.cfs_quota_us", "-1\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
         "1:cpu:/\n",
         std::nullopt},
        {"v1 joint mount",
         {{"cpu,cpuacct/job/cpu.cfs_quota_us", "200000\n"},
          {"cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
         "2:cpu,cpuacct:/job\n",
         2u},
        {"a path that climbs out is ignored", {{"cpu.max", "100000 100000\n"}}, "0::/../..\n", std::nullopt},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty root, so no file from an earlier case can supply a limit.
        fs::remove_all(root);
        fs::create_directories(root);
        for (const auto& [file, text] : c.files) write(file, text);
        EXPECT_EQ(cgroup_cpu_quota(c.proc_self_cgroup, root), c.quota) << c.name;
    }
}

TEST(AvailableProcessors, AtLeastOneAndNoMoreThanTheMachineHas) {
    const unsigned count = available_processors();
    EXPECT_GE(count, 1u);
    // hardware_concurrency returns 0 when unknown, and then only the lower bound is checked.
    if (std::thread::hardware_concurrency() > 0) {
        EXPECT_LE(count, std::thread::hardware_concurrency());
    }
}

}  // namespace
}  // namespace tq
