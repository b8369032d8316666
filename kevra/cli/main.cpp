// kevra: applies the effect to images, sequences and video from the command line.
#include <csignal>

#include "cli/Cli.h"
#include "cli/HugePageMalloc.h"

int main(int argc, char **argv) {
    kevra::NoteProcessStart(argv);
    // A reader that closes the pipe early (| head -c 1000) makes the next
    // write fail with EPIPE, which kevra reports, instead of ending it silently.
    std::signal(SIGPIPE, SIG_IGN);
    return kevra::RunCli(argc, argv);
}
