// The video run's restart for glibc's huge-page setting: the user's own
// GLIBC_TUNABLES kept and extended, never overridden, and put back as it
// was given in the restarted process.
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "cli/HugePageMalloc.h"

namespace kevra_cli_test {
namespace {

using namespace kevra;

TEST(HugePageMalloc, TheSettingJoinsTheUsersTunablesUnlessTheyChooseItThemselves) {
    struct Case {
        const char *given;
        std::optional<std::string> tunables;
    } cases[] = {
        {nullptr, "glibc.malloc.hugetlb=1"},
        {"", "glibc.malloc.hugetlb=1"},
        {"glibc.malloc.check=0", "glibc.malloc.check=0:glibc.malloc.hugetlb=1"},
        {"glibc.malloc.hugetlb=0", std::nullopt},
        {"glibc.malloc.check=0:glibc.malloc.hugetlb=2", std::nullopt},
        {"glibc.malloc.hugetlbx=1", "glibc.malloc.hugetlbx=1:glibc.malloc.hugetlb=1"},
        {"x.glibc.malloc.hugetlb=0", "x.glibc.malloc.hugetlb=0:glibc.malloc.hugetlb=1"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TunablesWithHugePages(c.given), c.tunables) << (c.given ? c.given : "(unset)");
}

TEST(HugePageMalloc, TheRestartedProcessGetsTheTunablesBackAsGivenAndDoesNotRestartAgain) {
    char name[] = "kevra";
    char *argv[] = {name, nullptr};
    struct Case {
        const char *note;
        const char *restored;  // null: unset
    } cases[] = {{"-", nullptr}, {"=glibc.malloc.check=0", "glibc.malloc.check=0"}, {"=", ""}};
    for (const Case &c : cases) {
        setenv("GLIBC_TUNABLES", "glibc.malloc.hugetlb=1", 1);
        setenv("KEVRA_GIVEN_GLIBC_TUNABLES", c.note, 1);
        NoteProcessStart(argv);
        const char *now = std::getenv("GLIBC_TUNABLES");
        EXPECT_EQ(now == nullptr, c.restored == nullptr) << c.note;
        if (now != nullptr && c.restored != nullptr) EXPECT_STREQ(now, c.restored);
        EXPECT_EQ(std::getenv("KEVRA_GIVEN_GLIBC_TUNABLES"), nullptr);
        RestartWithHugePageMalloc();  // returns: this process was restarted already
    }
    unsetenv("GLIBC_TUNABLES");
}

}  // namespace
}  // namespace kevra_cli_test
