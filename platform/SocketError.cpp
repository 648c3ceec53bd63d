/*
 * Keeps one socket error code per thread and turns a code into readable text: the program's own
 * codes get fixed wording, and anything else goes to strerror_r.
 */
#include "platform/SocketError.h"

#include <cstring>

namespace {
// thread_local gives each thread its own copy, starting at 0, so one thread's failure never
// overwrites another thread's reason.
thread_local int threadSocketError = 0;
}

int SetSocketError(int code) {
    threadSocketError = code;
    // The 0 converts to false, so a failing function can record its reason and report failure in
    // one statement, return SetSocketError(code);.
    return 0;
}

int GetSocketError() {
    return threadSocketError;
}

std::string SocketErrorText(int code) {
    switch (code) {
        case 0:
            return "no error";
        case SOCKERR_INVALID_ARGUMENT:
            return "the host name does not resolve";
        case SOCKERR_CONNECT:
            return "the TCP connection could not be made";
        case SOCKERR_PROXY:
            return "the proxy handshake failed or the proxy refused the connection";
        case SOCKERR_AUTH_REQUIRED:
            return "the proxy asks for credentials and none were given";
        case SOCKERR_AUTH_METHOD:
            return "the proxy chose an authentication method the console does not speak";
        case SOCKERR_AUTH_FAILED:
            return "the proxy refused the credentials";
        case SOCKERR_NO_CREDENTIALS:
            return "the proxy asks for a user name and password and none were given";
        case SOCKERR_UNRESOLVED:
            return "the target does not resolve, and a SOCKS4 proxy needs its address";
        case SOCKERR_BAD_MODE:
            return "an unknown channel or proxy mode";
        case SOCKERR_QUEUE:
            return "reading from the receive queue failed";
        default:
            break;
    }
    char buffer[256] = {};
    // The GNU variant returns the text, which may or may not be in buffer.
    return strerror_r(code, buffer, sizeof buffer);
}
