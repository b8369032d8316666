// What the process's control groups allow it: CPUs by the CPU quota and
// memory by the memory limit, the least along the group's ancestors, in
// cgroup v2 and v1 alike. A farm's task (Slurm, a container) runs inside
// such a group and gets no more than it says, whatever the machine has.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kevra {

struct CgroupLimits {
    std::optional<double> cpus;           // quota / period
    std::optional<std::uint64_t> memory;  // bytes
};

// From the texts of /proc/self/mountinfo and /proc/self/cgroup, reading the
// groups' files under root ("" for the real file system; tests give a
// folder of their own).
CgroupLimits ReadCgroupLimits(const std::string &mountinfo, const std::string &self_cgroup,
                              const std::string &root = "");

// The process's own.
CgroupLimits ProcessCgroupLimits();

// The CPUs the process may run on: those of its affinity mask, no more than
// its groups' CPU quota (rounded up), at least 1.
int AvailableCpus();

}  // namespace kevra
