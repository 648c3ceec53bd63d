#pragma once

class CSessionClient;

// The one reader of the connection after sign-in: reads the server's records
// and turns each into a console event. Returns only after it has ended the
// process through the client's ProcessExit (which, outside tests, does not
// return).
class ReceiveThread {
public:
    static void Run(CSessionClient& client);
};
