// How many cores this process may use: the processors of its CPU affinity, reduced to the
// cgroup v2 quota (cpu.max, quota over period, rounded up) of its cgroup or of any cgroup
// above it, when one is set; at least 1.
#pragma once

#include <string>

namespace quelda {

// The most frame workers a run takes (--jobs, the module's jobs).
inline constexpr int max_jobs = 1024;

int usable_cores();

// The smallest cpu.max quota, in whole cores rounded up, of cgroup_path (as /proc/self/cgroup
// names it, from "/") and of every cgroup above it under root; 0 when none is set.
int cgroup_quota_cores(const std::string& root, const std::string& cgroup_path);

} // namespace quelda
