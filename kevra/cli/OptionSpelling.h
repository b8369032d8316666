// Arguments the command line parser could not place, in kevra's words: an
// unknown option is matched to the one the user most likely meant ("unknown
// option --kevre; did you mean --kevra?"), an option of another command or
// a control given to a command that takes none is named as such.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "settings/Controls.h"

namespace kevra {

// The long options a command takes, with their dashes.
std::vector<std::string> LongOptions(const CLI::App &command);

// The option of `known` a misspelling most likely meant, or "" when none is
// close enough.
std::string ClosestOption(const std::string &typed, const std::vector<std::string> &known);

// Throws a UsageError for the first argument of `command` (or `app`) that
// the parser could not place, naming the option most likely meant; does
// nothing when every argument was placed. `render` is the command that takes
// every option, `controls` the effect's.
void RejectExtras(const CLI::App &app, const CLI::App &command, const CLI::App &render,
                  const std::vector<ControlSpec> &controls);

}  // namespace kevra
