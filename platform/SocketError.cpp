#include "platform/SocketError.h"

namespace {
thread_local int threadSocketError = 0;
}

int SetSocketError(int code) {
    threadSocketError = code;
    return 0;
}

int GetSocketError() {
    return threadSocketError;
}
