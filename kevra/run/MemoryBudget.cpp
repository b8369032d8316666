/*
 * Decides how many bytes a run may hold, converts such amounts from and to text, and makes threads
 * wait for their share. The default comes from physical memory and the tightest process or cgroup
 * limit. A MemoryBudget keeps one running sum under its mutex: Acquire sleeps until a share fits
 * and Release wakes the sleepers, so each Acquire needs matching Releases that add up to the same
 * bytes.
 */
#include "run/MemoryBudget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "run/CgroupLimits.h"
#include "settings/Values.h"

namespace kevra {
namespace {

std::uint64_t MachineMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    // sysconf gives -1 when it cannot tell, and 4 GiB is then assumed.
    if (pages <= 0 || page <= 0) return std::uint64_t{4} << 30;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

// The process's own limits, when it has any.
std::uint64_t ProcessLimit() {
    // UINT64_MAX stands for no limit, and DefaultMemoryBudget tests for exactly that value.
    std::uint64_t limit = UINT64_MAX;
    for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        struct rlimit rl {};
        if (getrlimit(resource, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
            limit = std::min<std::uint64_t>(limit, rl.rlim_cur);
        }
    }
    if (const std::optional<std::uint64_t> cgroup = ProcessCgroupLimits().memory) limit = std::min(limit, *cgroup);
    return limit;
}

}  // namespace

std::uint64_t DefaultMemoryBudget() {
    std::uint64_t budget = MachineMemory() / 2;
    const std::uint64_t limit = ProcessLimit();
    // Code, stacks and the libraries' own needs take the rest of a limit.
    if (limit != UINT64_MAX) budget = std::min(budget, limit / 4 * 3);
    return budget;
}

std::uint64_t ParseMemory(const std::string &text) {
    std::string number = text;
    double scale = 1;
    if (!number.empty() && number.back() == '%') {
        number.pop_back();
        scale = static_cast<double>(MachineMemory()) / 100.0;
    } else {
        std::string unit;
        // Peels the letters off the end in upper case. "1.5GiB" leaves "1.5" and "GIB", which the
        // next two steps shorten to "GI" and then "G".
        while (!number.empty() && std::isalpha(static_cast<unsigned char>(number.back()))) {
            unit.insert(unit.begin(), static_cast<char>(std::toupper(static_cast<unsigned char>(number.back()))));
            number.pop_back();
        }
        if (!unit.empty() && unit != "B" && unit.back() == 'B') unit.pop_back();
        if (unit.size() == 2 && unit[1] == 'I') unit.pop_back();
        if (unit.empty() || unit == "B")
            scale = 1;
        else if (unit == "K")
            scale = 1024.0;
        else if (unit == "M")
            scale = 1024.0 * 1024;
        else if (unit == "G")
            scale = 1024.0 * 1024 * 1024;
        else if (unit == "T")
            scale = 1024.0 * 1024 * 1024 * 1024;
        else if (unit == "P")
            scale = 1024.0 * 1024 * 1024 * 1024 * 1024;
        else if (unit == "E")
            scale = 1024.0 * 1024 * 1024 * 1024 * 1024 * 1024;
        else
            throw ValueError("'" + text + "' is not an amount of memory like 512M or 4G");
    }
    double amount = 0;
    try {
        amount = ParseNumber(number);
    } catch (const ValueError &) {
        throw ValueError("'" + text + "' is not an amount of memory like 512M or 4G");
    }
    const double bytes = amount * scale;
    constexpr double kMost = 18446744073709551616.0;  // 16E, 2^64
    // Written as a negated comparison so that NaN is refused as well. "512K" has a valid unit but
    // is still too small.
    if (!(bytes >= 1024.0 * 1024) || bytes > kMost) {
        throw ValueError("'" + text + "' is outside 1M to 16E, the memory kevra can be given");
    }
    // 16E itself is one byte past what 64 bits count: the most there is.
    return bytes >= kMost ? UINT64_MAX : static_cast<std::uint64_t>(bytes);
}

std::string FormatBytes(std::uint64_t bytes) {
    const char *units[] = {"bytes", "KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // Stops at EB, the last entry of units. 1536 bytes become 1.5 with unit 1, printed as "1.5
    // KB".
    while (value >= 1024 && unit < 6) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0)
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    else
        std::snprintf(text, sizeof text, value < 10 ? "%.1f %s" : "%.0f %s", value, units[unit]);
    return text;
}

void MemoryBudget::Acquire(std::uint64_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    // bytes <= total_ is tested first because the unsigned subtraction would wrap otherwise. With
    // a total of 10 and 6 used, 4 fits and 5 waits. An oversized share enters only when nothing is
    // held, and used_ then exceeds total_.
    changed_.wait(lock, [&] { return used_ == 0 || (bytes <= total_ && used_ <= total_ - bytes); });
    used_ += bytes;
}

void MemoryBudget::Release(std::uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Capped at what is held, so the unsigned count cannot wrap to a huge value and block later
    // shares.
    used_ -= std::min(used_, bytes);
    // Waiters may want different amounts, so all of them wake and test their own.
    changed_.notify_all();
}

}  // namespace kevra
