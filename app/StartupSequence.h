#pragma once

#include <filesystem>

class ResourceLibrary;

// The steps before the first sign-in attempt: make the executable's folder
// current, move pending replacement files into place, load the resource
// library. Failures of single steps are ignored, as a missing replacement is
// the normal case and a missing library only leaves every text empty.
class StartupSequence {
public:
    static constexpr const char* kUpdater = "SelfUpdater.exe";
    static constexpr const char* kPendingUpdater = "SelfUpdater.exe_";
    static constexpr const char* kResourceLibrary = "ConsoleRes.dll";
    static constexpr const char* kPendingResourceLibrary = "ConsoleRes.dll_";

    // Runs the steps with `programFolder` (normally the executable's folder)
    // as the current folder; loads the library into `resources`.
    static void Run(const std::filesystem::path& programFolder, ResourceLibrary& resources);

    // Replaces `file` by `pending` when `pending` exists; failures ignored.
    static void SwapPending(const std::filesystem::path& pending,
                            const std::filesystem::path& file);
};
