#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tools/relay/WorkerThread.h"

class OperatorCommands;
class RelayLog;

// Where operator commands come from: lines on standard input (answered on
// standard output) and lines from clients of a local Unix socket (answered
// on the same connection), for example `socat - UNIX-CONNECT:<path>`.
//
// Lines are cut at kMaxLine characters: a longer line is answered with an
// error and skipped up to its end. At most kMaxClients socket clients at
// once; a client that does not read its replies is dropped rather than
// allowed to hold up the others. End of standard input only stops reading it.
//
// Threads: one thread of its own; Start and Stop from one thread.
class OperatorInput {
public:
    static constexpr std::size_t kMaxLine = 1024;
    static constexpr std::size_t kMaxClients = 16;

    OperatorInput(OperatorCommands& commands, RelayLog& log) : commands_(commands), log_(log) {}
    ~OperatorInput();
    OperatorInput(const OperatorInput&) = delete;
    OperatorInput& operator=(const OperatorInput&) = delete;

    // Reads standard input when `readStandardInput`, and listens on
    // `socketPath` when it is not empty: an existing socket there is
    // replaced, any other file is not. The socket is for its owner only.
    bool Start(bool readStandardInput, const std::filesystem::path& socketPath, std::string& error);
    // Stops reading, closes the clients and removes the socket file.
    void Stop();

private:
    struct Source {
        int input = -1;   // read from
        int output = -1;  // replies go here
        std::string line;
        bool skipping = false;  // inside a line that was too long
    };

    void Run();
    // False when the source has ended or failed.
    bool ReadFrom(Source& source);
    bool Reply(const Source& source, const std::string& text);

    OperatorCommands& commands_;
    RelayLog& log_;
    std::filesystem::path socketPath_;
    int listenSocket_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::vector<Source> sources_;  // the thread's own while it runs
    WorkerThread thread_;
};
