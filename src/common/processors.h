#pragma once
// How many logical processors this process may run on: the affinity mask and, on Linux, the CPU
// quota of its control group (a container given two processors of a larger machine has two).

#include <filesystem>
#include <optional>
#include <string>

namespace tq {

// At least one.
[[nodiscard]] unsigned available_processors();

// The quota of the control group named in `proc_self_cgroup` (the text of /proc/self/cgroup), read
// below `cgroup_root` (/sys/fs/cgroup): the smallest limit of the group and its parents, rounded up
// to whole processors; none when no level sets one. Both cgroup v2 (cpu.max) and v1
// (cpu.cfs_quota_us over cpu.cfs_period_us) are read.
[[nodiscard]] std::optional<unsigned> cgroup_cpu_quota(const std::string& proc_self_cgroup,
                                                       const std::filesystem::path& cgroup_root);

}  // namespace tq
