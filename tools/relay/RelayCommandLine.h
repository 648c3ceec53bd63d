#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/relay/RelayServer.h"

// The relay's command line:
//
//   tandemio-relay [--config FILE] [--listen ADDRESS:PORT] [--web-port PORT]
//                  [--operator-socket PATH] [--no-stdin] [--max-consoles N]
//                  [--sign-in-timeout SECONDS] [--state FILE] [--quiet] [--help]
//
// Each option takes its value as the next argument or after "=".
struct RelayCommandLine {
    RelayOptions options;    // --listen (default 127.0.0.1:443), --max-consoles, --sign-in-timeout
    std::string configPath;  // empty: demo-relay.json beside the executable
    std::optional<std::uint16_t> webPort;  // overrides the configuration's web port
    std::string operatorSocket;
    std::string statePath;  // empty: what accounts hold lasts only while the relay runs
    bool readStandardInput = true;
    bool quiet = false;
    bool help = false;

    static std::string Usage();
};

// False with `error` for an unknown option, a missing or bad value.
bool ParseRelayCommandLine(const std::vector<std::string>& arguments, RelayCommandLine& line,
                           std::string& error);
