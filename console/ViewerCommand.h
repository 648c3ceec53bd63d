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

    // The viewer's full path: kViewerFile in `programFolder`.
    static std::filesystem::path Path(const std::filesystem::path& programFolder);

    // Starts the viewer by its full path in `programFolder`, never found by
    // a search (PATH), with that command line split by the Windows rules and
    // started without any shell, so no text from the server ever reaches a
    // shell. The child's id, or -1 (errno ENOENT when the folder holds no
    // viewer) when it could not be started.
    static pid_t Start(std::string_view viewerArgs, const std::filesystem::path& programFolder);
};
