#pragma once
// The command line of the tvsim program.

#include <string>
#include <vector>

#include "TvSim.h"

namespace tvsim {

struct CommandLine {
    Options options; // logPath defaults to "-" here: a person running it wants to see frames
    bool help = false;
};

// `args` without the program name. Options take their value as the next argument or after
// "=". Throws std::invalid_argument naming the offending argument.
CommandLine parseCommandLine(const std::vector<std::string>& args);

std::string usage();

} // namespace tvsim
