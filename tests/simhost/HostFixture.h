// A simulated host with no effect behind it, for testing the host's own
// callbacks and suites directly.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "simhost/SimHost.h"

namespace simhost_test {

using simhost::Depth;
using simhost::World;

struct BareHost {
    std::unique_ptr<simhost::Module> module = simhost::Module::FromEntries(nullptr, nullptr, "none");
    simhost::Host host;

    explicit BareHost(simhost::HostOptions options = {}) : host(*module, std::move(options)) {}

    PF_InData &in() { return host.in_data(); }
    PF_ProgPtr ref() { return host.in_data().effect_ref; }

    template <typename Suite>
    const Suite *Acquire(const char *name, int32_t version) {
        const void *suite = nullptr;
        EXPECT_EQ(host.AcquireSuite(name, version, &suite), 0) << name;
        return static_cast<const Suite *>(suite);
    }
};

inline PF_Fixed Fix(double v) { return static_cast<PF_Fixed>(v * 65536.0); }

}  // namespace simhost_test
