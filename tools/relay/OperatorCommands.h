#pragma once

#include <functional>
#include <string>
#include <string_view>

class RelayServer;

// The operator's line commands: trigger any event by hand on the consoles
// the relay holds. Each command line gets a reply of one or more lines, the
// first starting with "ok" or "error:".
//
//   help                               the commands
//   list                               consoles with their entries
//   status <entry> <state>             MSG_SESSION_STATUS (Offline, Online,
//                                      Connected, Expired or a number)
//   tag <entry> <value>                MSG_SERVER_TAG
//   notice <1|2|3> [<console>|all]     MSG_NOTICE_1/2/3
//   exit [<console>|all]               MSG_FORCED_EXIT
//   add <console> [code|named|added] [<access code>]
//                                      a new entry, with its customer's schedule
//   drop <console>|all                 closes console connections (signed in or
//                                      not); what their accounts hold is kept
//   stall <console>|all|new            stops reading and sending on connections
//                                      (new: on those accepted from now on,
//                                      before their key exchange)
//   resume <console>|all|new           ends a stall
//   stop                               stops the relay
//
// Consoles are named by the number the relay gave them (see list); entries
// by their id, unique across consoles.
//
// Threads: Execute may be called from any thread.
class OperatorCommands {
public:
    // `requestStop` runs for "stop"; without one, "stop" is refused.
    explicit OperatorCommands(RelayServer& server, std::function<void()> requestStop = {})
        : server_(server), requestStop_(std::move(requestStop)) {}

    std::string Execute(std::string_view line);
    static std::string Help();

private:
    RelayServer& server_;
    std::function<void()> requestStop_;
};
