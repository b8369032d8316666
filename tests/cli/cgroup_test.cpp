// The CPU quota and memory limit of the process's control groups, read as
// a farm's task or a container sets them: the least along the ancestors, in
// cgroup v2 and in v1's separate hierarchies, none where none is set.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "run/CgroupLimits.h"

namespace {

namespace fs = std::filesystem;

class CgroupTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("kevra-cgroup-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
    }
    void TearDown() override { fs::remove_all(root_); }
    void Write(const std::string &path, const std::string &text) {
        fs::create_directories((root_ / path).parent_path());
        std::ofstream(root_ / path) << text << "\n";
    }
    kevra::CgroupLimits Read(const std::string &mountinfo, const std::string &self) {
        return kevra::ReadCgroupLimits(mountinfo, self, root_.string());
    }
    fs::path root_;
};

TEST_F(CgroupTest, V2TakesTheLeastAlongTheAncestors) {
    const std::string mountinfo = "30 24 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
    // A Slurm job's step: the job allows 2.5 CPUs and 8 GiB, its step 4 CPUs and 2 GiB.
    Write("sys/fs/cgroup/cpu.max", "max 100000");
    Write("sys/fs/cgroup/memory.max", "max");
    Write("sys/fs/cgroup/slurm/job_7/cpu.max", "250000 100000");
    Write("sys/fs/cgroup/slurm/job_7/memory.max", "8589934592");
    Write("sys/fs/cgroup/slurm/job_7/step_0/cpu.max", "400000 100000");
    Write("sys/fs/cgroup/slurm/job_7/step_0/memory.max", "2147483648");
    const kevra::CgroupLimits limits = Read(mountinfo, "0::/slurm/job_7/step_0\n");
    ASSERT_TRUE(limits.cpus);
    EXPECT_DOUBLE_EQ(*limits.cpus, 2.5);
    ASSERT_TRUE(limits.memory);
    EXPECT_EQ(*limits.memory, 2147483648u);

    const kevra::CgroupLimits none = Read(mountinfo, "0::/\n");
    EXPECT_FALSE(none.cpus);
    EXPECT_FALSE(none.memory);
}

TEST_F(CgroupTest, V1ReadsEachControllersHierarchyAndItsMountRoot) {
    // A container whose hierarchies show its own group at their mount points.
    const std::string mountinfo =
        "37 36 0:33 /docker/abc /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
        "40 36 0:36 /docker/abc /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
        "45 36 0:41 / /sys/fs/cgroup/systemd rw,relatime - cgroup cgroup rw,name=systemd\n";
    const std::string self = "4:memory:/docker/abc\n3:cpu,cpuacct:/docker/abc\n1:name=systemd:/\n";
    Write("sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "150000");
    Write("sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000");
    Write("sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712");  // v1's "no limit"
    kevra::CgroupLimits limits = Read(mountinfo, self);
    ASSERT_TRUE(limits.cpus);
    EXPECT_DOUBLE_EQ(*limits.cpus, 1.5);
    EXPECT_FALSE(limits.memory);

    Write("sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1");
    Write("sys/fs/cgroup/memory/memory.limit_in_bytes", "1073741824");
    limits = Read(mountinfo, self);
    EXPECT_FALSE(limits.cpus);
    ASSERT_TRUE(limits.memory);
    EXPECT_EQ(*limits.memory, 1073741824u);
}

}  // namespace
