/*
 * Finds how many CPUs and how much memory the process's control groups leave it. The mount table
 * yields the cgroup hierarchies, the process's own cgroup file yields its group in each, and
 * together they give the folders to read, from the group up to the mount point. Every limit found
 * there goes through KeepLeast, so the tightest one wins whichever level or hierarchy sets it.
 * Anything missing or unreadable counts as no limit, not as an error. AvailableCpus then combines
 * the CPU result with the affinity mask.
 */
#include "run/CgroupLimits.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <thread>
#include <sstream>
#include <vector>

namespace kevra {
namespace {

struct Mount {
    std::string point;  // where it is mounted
    std::string root;   // the group the mount shows at its point
    bool v2 = false;
    std::vector<std::string> controllers;  // v1: those the hierarchy holds
};

// Empty text gives no parts at all, which GroupPath relies on to recognise the v2 line. Two
// separators in a row give an empty part between them.
std::vector<std::string> Split(const std::string &text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
    return parts;
}

// mountinfo: ID PARENT MAJ:MIN ROOT POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER_OPTIONS
std::vector<Mount> CgroupMounts(const std::string &mountinfo) {
    std::vector<Mount> mounts;
    std::istringstream lines(mountinfo);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> f = Split(line, ' ');
        // The number of optional tags varies, so the fields after them can only be found by
        // counting from the dash.
        const auto dash = std::find(f.begin(), f.end(), "-");
        if (f.size() < 5 || dash == f.end() || f.end() - dash < 4) continue;
        const std::string &type = *(dash + 1);
        if (type != "cgroup" && type != "cgroup2") continue;
        Mount m;
        m.root = f[3];
        m.point = f[4];
        m.v2 = type == "cgroup2";
        // The super options mix flags with controllers, as in "rw,cpu,cpuacct". The flags may
        // stay, since the list is only searched for "cpu" and "memory".
        if (!m.v2) m.controllers = Split(*(dash + 3), ',');
        mounts.push_back(std::move(m));
    }
    return mounts;
}

// The process's group in a hierarchy: "0::/path" for v2, "N:cpu,cpuacct:/path" for v1.
std::optional<std::string> GroupPath(const std::string &self_cgroup, const std::string &controller, bool v2) {
    std::istringstream lines(self_cgroup);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t a = line.find(':'), b = line.find(':', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        const std::vector<std::string> names = Split(line.substr(a + 1, b - a - 1), ',');
        // For "0::/job", a is 1 and b is 2, so the text between the colons is empty and Split
        // returns no names. A v1 line must name the controller exactly: "cpuset" does not match
        // "cpu".
        const bool match = v2 ? line.compare(0, a, "0") == 0 && names.empty()
                              : std::find(names.begin(), names.end(), controller) != names.end();
        if (match) return line.substr(b + 1);
    }
    return std::nullopt;
}

// The group's folder and its ancestors' up to the mount point, deepest first.
std::vector<std::string> GroupFolders(const std::string &root, const Mount &m, const std::string &path) {
    std::string relative = path;
    if (m.root != "/" && relative.compare(0, m.root.size(), m.root) == 0) relative = relative.substr(m.root.size());
    std::vector<std::string> folders;
    for (;;) {
        folders.push_back(root + m.point + (relative == "/" ? "" : relative));
        if (relative.empty() || relative == "/") break;
        relative = relative.substr(0, relative.find_last_of('/'));
    }
    return folders;
}

// Returns the first line only, or nothing when the file cannot be opened or is empty. A level that
// lacks a limit file therefore just sets no limit.
std::optional<std::string> ReadWords(const std::string &path) {
    std::ifstream in(path);
    std::string text;
    if (!std::getline(in, text)) return std::nullopt;
    return text;
}

std::optional<double> CpusIn(const std::string &folder, bool v2) {
    if (v2) {
        const std::optional<std::string> max = ReadWords(folder + "/cpu.max");  // "QUOTA PERIOD" or "max PERIOD"
        if (!max) return std::nullopt;
        std::istringstream in(*max);
        std::string quota;
        double period = 0;
        // "max 100000" ends here as no quota, while "150000 100000" goes on to give 1.5 CPUs.
        if (!(in >> quota >> period) || quota == "max" || period <= 0) return std::nullopt;
        try {
            return std::stod(quota) / period;
        } catch (const std::exception &) {
            return std::nullopt;
        }
    }
    const std::optional<std::string> quota = ReadWords(folder + "/cpu.cfs_quota_us");
    const std::optional<std::string> period = ReadWords(folder + "/cpu.cfs_period_us");
    if (!quota || !period) return std::nullopt;
    try {
        const double q = std::stod(*quota), p = std::stod(*period);
        if (q <= 0 || p <= 0) return std::nullopt;  // -1: no quota
        return q / p;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

std::optional<std::uint64_t> MemoryIn(const std::string &folder, bool v2) {
    const std::optional<std::string> text = ReadWords(folder + (v2 ? "/memory.max" : "/memory.limit_in_bytes"));
    if (!text || *text == "max") return std::nullopt;
    try {
        // A v1 value such as 9223372036854771712 is above 2^62 and so means no limit. Numbers too
        // large for stoull throw and end the same way.
        const unsigned long long bytes = std::stoull(*text);
        // v1 says "no limit" with the largest page-aligned number.
        if (bytes == 0 || bytes >= (std::uint64_t{1} << 62)) return std::nullopt;
        return bytes;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// An empty value never replaces a limit already found, and the first real value is taken as it is.
template <typename T>
void KeepLeast(std::optional<T> &least, const std::optional<T> &value) {
    if (value && (!least || *value < *least)) least = value;
}

}  // namespace

// Mounts of both versions may be present at once, so each is asked for what it can hold and the
// results are merged.
CgroupLimits ReadCgroupLimits(const std::string &mountinfo, const std::string &self_cgroup, const std::string &root) {
    CgroupLimits limits;
    for (const Mount &m : CgroupMounts(mountinfo)) {
        const bool cpu = m.v2 || std::find(m.controllers.begin(), m.controllers.end(), "cpu") != m.controllers.end();
        const bool memory =
            m.v2 || std::find(m.controllers.begin(), m.controllers.end(), "memory") != m.controllers.end();
        if (cpu) {
            if (const std::optional<std::string> path = GroupPath(self_cgroup, "cpu", m.v2)) {
                // A parent's limit binds its children too: a group allowed 4 CPUs under a parent
                // allowed 2 gets 2.
                for (const std::string &folder : GroupFolders(root, m, *path))
                    KeepLeast(limits.cpus, CpusIn(folder, m.v2));
            }
        }
        if (memory) {
            // Looked up apart from the CPU path because v1 can keep the two controllers in
            // different hierarchies, with the process in a different group in each.
            if (const std::optional<std::string> path = GroupPath(self_cgroup, "memory", m.v2)) {
                for (const std::string &folder : GroupFolders(root, m, *path)) {
                    KeepLeast(limits.memory, MemoryIn(folder, m.v2));
                }
            }
        }
    }
    return limits;
}

CgroupLimits ProcessCgroupLimits() {
    // A file that cannot be opened gives empty text, which leads to no mounts and so to no limits.
    auto text = [](const char *path) {
        std::ifstream in(path);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    };
    return ReadCgroupLimits(text("/proc/self/mountinfo"), text("/proc/self/cgroup"));
}

int AvailableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity call fails when the kernel's mask is larger than cpu_set_t. The fallback may
    // report 0 for an unknown count, hence the floor of 1.
    int cpus = sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0
                   ? CPU_COUNT(&set)
                   : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    if (const std::optional<double> quota = ProcessCgroupLimits().cpus) {
        // A quota of 1.5 allows 2 threads and 0.5 allows 1. The small subtraction keeps a quotient
        // a rounding error above a whole number, such as 2.0000000001, from counting as 3.
        cpus = std::min(cpus, std::max(1, static_cast<int>(std::ceil(*quota - 1e-9))));
    }
    return cpus;
}

}  // namespace kevra
