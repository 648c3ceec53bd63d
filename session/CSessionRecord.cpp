#include "session/CSessionRecord.h"

const char* CSessionRecord::StatusText(std::int32_t state) {
    switch (state) {
        case Offline:
            return kStatusOffline;
        case Online:
            return kStatusOnline;
        case Connected:
            return kStatusConnected;
        case Expired:
            return kStatusExpired;
        default:
            return "";
    }
}
