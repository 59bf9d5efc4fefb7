/*
 * Counts the processors this process may use: the hardware count, narrowed on Linux by the
 * affinity mask and then by the CPU quota read from /proc/self/cgroup. cgroup_cpu_quota parses
 * each line, walks the named group and its ancestors under the cgroup root, and keeps the smallest
 * limit that limit_at reads. whole_processors turns a quota over its period into a count. The
 * result is at least one.
 */
#include "common/processors.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

namespace tq {
namespace {

namespace fs = std::filesystem;

std::optional<unsigned> whole_processors(long long quota, long long period) {
    // A v1 quota of -1, which means no limit, or a zero period sets no limit.
    if (quota <= 0 || period <= 0) return std::nullopt;
    // Rounds up: a quota of 150000 over a period of 100000 gives (150000 + 99999) / 100000 = 2.
    return static_cast<unsigned>(std::max(1LL, (quota + period - 1) / period));
}

// The limit set at one level of the hierarchy, if any.
std::optional<unsigned> limit_at(const fs::path& dir, bool v2) {
    if (v2) {
        std::ifstream in(dir / "cpu.max");
        std::string quota;
        long long period = 0;
        // cpu.max holds "max <period>" when there is no limit, otherwise "<quota> <period>".
        if (!(in >> quota >> period) || quota == "max") return std::nullopt;
        try {
            return whole_processors(std::stoll(quota), period);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    std::ifstream quota_in(dir / "cpu.cfs_quota_us");
    std::ifstream period_in(dir / "cpu.cfs_period_us");
    long long quota = 0;
    long long period = 0;
    if (!(quota_in >> quota) || !(period_in >> period)) return std::nullopt;
    return whole_processors(quota, period);
}

}  // namespace

std::optional<unsigned> cgroup_cpu_quota(const std::string& proc_self_cgroup, const fs::path& cgroup_root) {
    std::optional<unsigned> smallest;
    std::istringstream lines(proc_self_cgroup);
    std::string line;
    while (std::getline(lines, line)) {
        // "hierarchy-id:controllers:path"; v2 is "0::/path", v1 names "cpu" among its controllers.
        const auto first = line.find(':');
        const auto second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const fs::path group = fs::path(line.substr(second + 1)).relative_path();
        // A path that climbs above the root once normalised is skipped.
        if (group.lexically_normal().string().starts_with("..")) continue;
        bool v2 = controllers.empty();
        fs::path base = cgroup_root;
        if (!v2) {
            std::istringstream names(controllers);
            std::string name;
            bool cpu = false;
            while (std::getline(names, name, ',')) cpu = cpu || name == "cpu";
            if (!cpu) continue;
            // v1 mounts the cpu controller either at "cpu" or at a folder named for its joined
            // controllers, such as "cpu,cpuacct".
            base = fs::exists(cgroup_root / "cpu") ? cgroup_root / "cpu" : cgroup_root / controllers;
        }
        // Walks from the group up to base, keeping the smallest limit, and stops at base or at the
        // filesystem root.
        for (fs::path dir = base / group;; dir = dir.parent_path()) {
            if (const auto limit = limit_at(dir, v2)) smallest = std::min(smallest.value_or(*limit), *limit);
            if (dir == base || !dir.has_relative_path() || dir.parent_path() == dir) break;
        }
    }
    return smallest;
}

unsigned available_processors() {
    unsigned count = std::thread::hardware_concurrency();
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        count = static_cast<unsigned>(CPU_COUNT(&set));
    std::ifstream in("/proc/self/cgroup");
    std::stringstream text;
    text << in.rdbuf();
    if (const auto quota = cgroup_cpu_quota(text.str(), "/sys/fs/cgroup")) count = std::min(count, *quota);
#endif
    return std::max(1u, count);
}

}  // namespace tq
