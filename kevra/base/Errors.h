// The two kinds of error kevra reports: a usage error (exit status 2) is a
// mistake in the command line itself, found before anything is rendered;
// any other std::exception is a failure while running (exit status 1).
#pragma once

#include <stdexcept>

namespace kevra {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace kevra
