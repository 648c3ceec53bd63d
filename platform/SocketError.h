#pragma once

#include <string>

// The calling thread's socket last-error value. The transport leaves the
// reason for every false result here: an errno value of the socket calls, or
// one of the program's own codes below.

enum SocketErrorCode : int {
    SOCKERR_INVALID_ARGUMENT = 10022,  // a host name that neither parses nor resolves
    SOCKERR_CONNECT = 20000,
    SOCKERR_PROXY = 20001,
    SOCKERR_AUTH_REQUIRED = 20003,
    SOCKERR_AUTH_METHOD = 20004,
    SOCKERR_AUTH_FAILED = 20005,
    SOCKERR_NO_CREDENTIALS = 20006,
    SOCKERR_UNRESOLVED = 20007,
    SOCKERR_BAD_MODE = 21000,
    SOCKERR_QUEUE = 21002,
};

// Sets the calling thread's value; always returns 0.
int SetSocketError(int code);

// The calling thread's value; 0 until something set it.
int GetSocketError();

// What `code` means, in words, for a person reading a log: the program's own
// codes described, anything else as the system describes that errno value.
std::string SocketErrorText(int code);
