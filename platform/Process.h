#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

// Starts a program without any shell. `arguments[0]` names the program: a
// name with a slash (or one found in `folder`) is used as a path relative to
// `folder`; otherwise it is looked up in PATH. The child starts in `folder`.
// Returns the child's process id, or -1 when it could not be started (errno
// says why). The child is not waited for; the caller may reap it with
// WaitForProgram or leave it to run on.
pid_t StartProgram(const std::vector<std::string>& arguments, const std::filesystem::path& folder);

// Waits for a started program; returns its exit status, or -1 when it did
// not exit normally.
int WaitForProgram(pid_t child);
