#pragma once

#include <cstdlib>
#include <filesystem>

#include "platform/ResourceLibrary.h"

// Loads the built resource library (ConsoleRes.dll next to the test
// programs) as the program's one library; true when it is loaded.
inline bool LoadBuiltResources() {
    if (Resources().IsLoaded()) {
        return true;
    }
    // NOLINTNEXTLINE(concurrency-mt-unsafe): no test changes this variable
    const char* binDir = std::getenv("CONSOLE_BIN_DIR");
    return binDir != nullptr && Resources().Load(std::filesystem::path(binDir) / "ConsoleRes.dll");
}
