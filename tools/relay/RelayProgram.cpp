/*
 * Runs the relay from start to exit. It parses the arguments, loads the configuration (named on
 * the command line or found beside the executable) and optionally restores account state. It then
 * starts the console server, the web page and the operator input in that order, returning early
 * when any of them fails. The calling thread waits for SIGINT or SIGTERM, and the operator's stop
 * command raises SIGTERM so it takes the same path. Shutdown runs in reverse order and saves
 * account state last, once no console can change it.
 */
#include "tools/relay/RelayProgram.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "tools/relay/OperatorCommands.h"
#include "tools/relay/OperatorInput.h"
#include "tools/relay/RelayCommandLine.h"
#include "tools/relay/RelayConfig.h"
#include "tools/relay/RelayLog.h"
#include "tools/relay/RelayServer.h"
#include "tools/relay/WebSignInPage.h"

namespace {

constexpr const char* kDefaultConfigName = "demo-relay.json";

// Every console holds a socket: allow as many descriptors as the system lets
// this process have.
void RaiseDescriptorLimit() {
    rlimit limit{};
    // Only the soft limit is raised, up to the hard limit. A failure of either call leaves the
    // limit as it was and is not reported.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

std::filesystem::path DefaultConfigPath(const std::string& programPath) {
    std::error_code error;
    // The resolved executable path is preferred, so a program started through a symlink still
    // finds the configuration beside the real file. Without /proc it falls back to the path it was
    // invoked with.
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        self = programPath;
    }
    // If the fallback is "relay" with no directory, parent_path is empty and the result is just
    // "demo-relay.json", resolved against the working directory.
    return self.parent_path() / kDefaultConfigName;
}

}  // namespace

int RunRelayProgram(const std::string& programPath, const std::vector<std::string>& arguments) {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // This is blocked before any thread is created, so every later thread inherits the mask. The
    // two signals then stay pending for sigwait below instead of ending the process or landing on
    // a worker thread.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    RelayCommandLine line;
    std::string error;
    if (!ParseRelayCommandLine(arguments, line, error)) {
        (void)std::fprintf(stderr, "tandemio-relay: %s\n%s", error.c_str(),
                           RelayCommandLine::Usage().c_str());
        return 2;
    }
    if (line.help) {
        (void)std::fputs(RelayCommandLine::Usage().c_str(), stdout);
        return 0;
    }
    const std::filesystem::path configPath = line.configPath.empty()
                                                 ? DefaultConfigPath(programPath)
                                                 : std::filesystem::path(line.configPath);
    RelayConfig config;
    if (!LoadRelayConfig(configPath, config, error)) {
        (void)std::fprintf(stderr, "tandemio-relay: %s\n", error.c_str());
        return 2;
    }
    RaiseDescriptorLimit();

    RelayLog log;
    log.SetQuiet(line.quiet);
    RelayServer server(config, log);
    // State is loaded before Start, so accounts already hold their saved state when the first
    // console connects.
    if (!line.statePath.empty() && !server.States().Load(line.statePath, error)) {
        (void)std::fprintf(stderr, "tandemio-relay: %s\n", error.c_str());
        return 2;
    }
    if (!server.Start(line.options, error)) {
        (void)std::fprintf(stderr, "tandemio-relay: %s\n", error.c_str());
        return 1;
    }
    WebSignInPage web(config);
    // A web port given on the command line overrides the configured one. Port 0 lets the library
    // pick a port, and web.Port() reports the choice.
    if (!web.Start(config.webAddress, line.webPort.value_or(config.webPort), error)) {
        (void)std::fprintf(stderr, "tandemio-relay: %s\n", error.c_str());
        return 1;
    }
    log.Line("web page on http://" + config.webAddress + ":" + std::to_string(web.Port()) +
             std::string(WebSignInPage::kSignInPath));
    // The stop command signals this process rather than stopping anything itself, so shutdown
    // always runs on this thread in the order below.
    OperatorCommands commands(server, [] { ::kill(::getpid(), SIGTERM); });
    OperatorInput input(commands, log);
    if (!input.Start(line.readStandardInput, line.operatorSocket, error)) {
        (void)std::fprintf(stderr, "tandemio-relay: %s\n", error.c_str());
        return 1;
    }
    log.Line("operator commands: type help" + (line.operatorSocket.empty()
                                                   ? std::string()
                                                   : " (also on " + line.operatorSocket + ")"));

    int received = 0;
    // sigwait returns non-zero only on error, so it is retried until one of the two signals is
    // taken.
    while (sigwait(&stopSignals, &received) != 0) {
    }
    log.Line(std::string("stopping on ") + (received == SIGINT ? "SIGINT" : "SIGTERM"));
    // Input stops first, so no operator command reaches the server while it shuts down. The server
    // stops last because its Stop closes and joins every console.
    input.Stop();
    web.Stop();
    server.Stop();
    // Every console has gone: what their accounts hold is parked now.
    if (!line.statePath.empty()) {
        if (!server.States().Save(line.statePath, error)) {
            (void)std::fprintf(stderr, "tandemio-relay: %s\n", error.c_str());
            return 1;
        }
        log.Line("what the accounts hold is kept in " + line.statePath);
    }
    return 0;
}
