#include "console/ViewerCommand.h"

#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/CommandLine.h"
#include "platform/Process.h"

std::string ViewerCommand::CommandLine(std::string_view viewerArgs) {
    std::string line = "\"";
    line += kViewerFile;
    line += "\" ";
    line += viewerArgs;
    return line;
}

std::filesystem::path ViewerCommand::Path(const std::filesystem::path& programFolder) {
    std::error_code error;
    return std::filesystem::absolute(programFolder / kViewerFile, error);
}

pid_t ViewerCommand::Start(std::string_view viewerArgs,
                           const std::filesystem::path& programFolder) {
    const std::filesystem::path viewer = Path(programFolder);
    std::error_code error;
    if (viewer.empty() || !std::filesystem::is_regular_file(viewer, error)) {
        errno = ENOENT;
        return -1;
    }
    // The command line's first word names the viewer; the program started is
    // the one in the program folder, by its absolute path.
    std::vector<std::string> arguments = SplitWindowsCommandLine(CommandLine(viewerArgs));
    arguments.front() = viewer.string();
    const pid_t child = StartProgram(arguments, programFolder);
    if (child > 0) {
        // The console never waits for its viewers, but reaps them when they end.
        std::thread([child] { WaitForProgram(child); }).detach();
    }
    return child;
}
