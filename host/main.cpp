/*
 * Hands the command line to RunCli and returns its result.
 */
#include "Cli.hpp"

int main(int argc, char** argv) { return ombrisk::host::RunCli(argc, argv); }
