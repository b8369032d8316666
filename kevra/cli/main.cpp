// kevra: applies the effect to PNG images and sequences from the command line.
#include "cli/Cli.h"

int main(int argc, char **argv) { return kevra::RunCli(argc, argv); }
