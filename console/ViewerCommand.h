#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

// Starting the remote-control viewer for a session.
class ViewerCommand {
public:
    static constexpr const char* kViewerFile = "VelmorViewer.exe";

    // The viewer's command line: the quoted file name, one blank, and the
    // server's viewer arguments directly after it.
    static std::string CommandLine(std::string_view viewerArgs);

    // Starts the viewer from `programFolder` with that command line, split by
    // the Windows rules and started without any shell, so no text from the
    // server ever reaches a shell. The child's id, or -1 when it could not
    // be started.
    static pid_t Start(std::string_view viewerArgs, const std::filesystem::path& programFolder);
};
