/*
 * Runs the relay program with its own path and the arguments that follow it.
 */
#include <string>
#include <vector>

#include "tools/relay/RelayProgram.h"

int main(int argc, char** argv) {
    return RunRelayProgram(argv[0], std::vector<std::string>(argv + 1, argv + argc));
}
