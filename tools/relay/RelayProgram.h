#pragma once

#include <string>
#include <vector>

// The relay as a program: reads the command line and the configuration,
// starts the console listener, the web page and the operator input, and runs
// until SIGINT or SIGTERM (or the operator's "stop"), then stops everything
// and returns the exit status (0, or 2 for a bad command line or
// configuration, 1 when something cannot start).
//
// Blocks SIGINT and SIGTERM in the calling thread before any thread starts,
// so only this function receives them. `programPath` locates the default
// configuration beside the program.
int RunRelayProgram(const std::string& programPath, const std::vector<std::string>& arguments);
