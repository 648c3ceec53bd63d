/*
 * Runs the start-up steps in order: it makes the program folder current, swaps in the pending
 * updater and resource library where they exist, then loads the library by a path relative to that
 * folder.
 */
#include "app/StartupSequence.h"

#include "platform/Files.h"
#include "platform/ResourceLibrary.h"

void StartupSequence::SwapPending(const std::filesystem::path& pending,
                                  const std::filesystem::path& file) {
    if (!FileExists(pending)) {
        return;
    }
    // Results go unchecked. If the rename fails, the pending copy is still there for the next
    // start.
    DeleteFile(file);
    RenameFile(pending, file);
}

void StartupSequence::Run(const std::filesystem::path& programFolder, ResourceLibrary& resources) {
    SetCurrentFolder(programFolder);
    SwapPending(kPendingUpdater, kUpdater);
    SwapPending(kPendingResourceLibrary, kResourceLibrary);
    // The path is relative, so this relies on the SetCurrentFolder call above.
    resources.Load(std::filesystem::path(".") / kResourceLibrary);
}
