// The two kinds of error kevra reports: a usage error (exit status 2) is a
// mistake in the command line itself, found before anything is rendered;
// any other std::exception is a failure while running (exit status 1).
#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

namespace kevra {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The system's text for an errno value ("No such file or directory"), the
// one wording not kevra's own that a message may carry.
inline std::string ErrnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace kevra
