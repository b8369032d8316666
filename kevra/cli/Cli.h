// The kevra command line: subcommands render, demo, card, info and about.
#pragma once

namespace kevra {

// Runs the program; the result is the process's exit status (0 on
// success, 1 for a failure, 2 for a usage error). Errors go to stderr as
// one line each.
int RunCli(int argc, char **argv);

}  // namespace kevra
