#include "run/usable_cores.hpp"

#include <algorithm>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <thread>

namespace quelda {

namespace {

// The cores a cpu.max line allows ("max 100000" allows them all: 0).
int quota_cores(const std::string& file_name) {
    std::ifstream in(file_name);
    std::string quota;
    long long period = 0;
    if (!(in >> quota >> period) || quota == "max" || period <= 0) {
        return 0;
    }
    long long q = 0;
    std::istringstream number(quota);
    if (!(number >> q) || q <= 0) {
        return 0;
    }
    const long long cores = (q + period - 1) / period;
    return static_cast<int>(std::min<long long>(cores, 1 << 20));
}

// The cgroup v2 path of this process ("0::/some/path"), or "" outside cgroup v2.
std::string own_cgroup() {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("0::", 0) == 0) {
            return line.substr(3);
        }
    }
    return "";
}

int affinity_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return CPU_COUNT(&set);
    }
    // More processors than a cpu_set_t holds: count what the library says.
    return static_cast<int>(std::thread::hardware_concurrency());
}

} // namespace

int cgroup_quota_cores(const std::string& root, const std::string& cgroup_path) {
    if (cgroup_path.empty() || cgroup_path.front() != '/') {
        return 0;
    }
    // "/a/b/" is read as /a/b, then /a, then the root itself ("").
    std::string path = cgroup_path;
    while (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    int least = 0;
    for (;;) {
        const int cores = quota_cores(root + path + "/cpu.max");
        if (cores > 0 && (least == 0 || cores < least)) {
            least = cores;
        }
        if (path.empty()) {
            return least;
        }
        path.resize(path.find_last_of('/'));
    }
}

int usable_cores() {
    int cores = affinity_cores();
    const std::string cgroup = own_cgroup();
    if (!cgroup.empty()) {
        const int quota = cgroup_quota_cores("/sys/fs/cgroup", cgroup);
        if (quota > 0) {
            cores = std::min(cores, quota);
        }
    }
    return std::max(cores, 1);
}

} // namespace quelda
