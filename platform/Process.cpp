/*
 * Starts programs with posix_spawn or posix_spawnp rather than through a shell, and reaps them
 * with waitpid.
 */
#include "platform/Process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

pid_t StartProgram(const std::vector<std::string>& arguments, const std::filesystem::path& folder) {
    if (arguments.empty() || arguments.front().empty()) {
        errno = EINVAL;
        return -1;
    }
    std::filesystem::path program = arguments.front();
    // Example: "viewer" with no file of that name in folder is looked up in PATH; "bin/viewer", or
    // a "viewer" that exists in folder, is joined to folder.
    const bool searchPath = program.is_relative() &&
                            arguments.front().find('/') == std::string::npos &&
                            !std::filesystem::exists(folder / program);
    if (!searchPath && program.is_relative()) {
        program = folder / program;
    }

    // posix_spawn takes a null-terminated array of char pointers; these point into `arguments`,
    // which outlives the call.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t child = -1;
    const int result =
        searchPath ? posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ)
                   : posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        // posix_spawn returns the error number instead of setting errno.
        errno = result;
        return -1;
    }
    return child;
}

int WaitForProgram(pid_t child) {
    int status = 0;
    pid_t waited = 0;
    do {
        // waitpid is repeated when a signal interrupts it; a failed wait or a child killed by a
        // signal gives -1.
        waited = ::waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}
