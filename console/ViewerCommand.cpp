#include "console/ViewerCommand.h"

#include <thread>

#include "platform/CommandLine.h"
#include "platform/Process.h"

std::string ViewerCommand::CommandLine(std::string_view viewerArgs) {
    std::string line = "\"";
    line += kViewerFile;
    line += "\" ";
    line += viewerArgs;
    return line;
}

pid_t ViewerCommand::Start(std::string_view viewerArgs,
                           const std::filesystem::path& programFolder) {
    const pid_t child =
        StartProgram(SplitWindowsCommandLine(CommandLine(viewerArgs)), programFolder);
    if (child > 0) {
        // The console never waits for its viewers, but reaps them when they end.
        std::thread([child] { WaitForProgram(child); }).detach();
    }
    return child;
}
