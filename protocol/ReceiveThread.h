#pragma once

class CSessionClient;

// The one reader of the connection after sign-in: reads the server's records
// and turns each into a console event. A broken connection ends in the
// client's ConnectionBroken (the console may carry on; the thread then
// returns); the relay's forced exit ends the process once the requests made
// so far have left (ProcessExit, outside tests, does not return).
class ReceiveThread {
public:
    static void Run(CSessionClient& client);
};
