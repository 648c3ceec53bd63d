/*
 * Maps a state number to its status text. The three setters whose values the owning list indexes
 * or counts (id, access code, state) tell that list first; the others only assign.
 */
#include "session/CSessionRecord.h"

#include "session/CSessionList.h"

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

void CSessionRecord::SetAccessCode(std::string text) {
    if (owner_ != nullptr) {
        // The list hears of the new code while the record still holds the old one; a record in no
        // list just takes the new code.
        owner_->CodeChanging(*this, text);
    }
    accessCode_ = std::move(text);
}

void CSessionRecord::SetState(std::int32_t value) {
    if (owner_ != nullptr) {
        owner_->StateChanging(*this, value);
    }
    state_ = value;
}

void CSessionRecord::SetId(std::int32_t value) {
    if (owner_ != nullptr) {
        owner_->IdChanging(*this, value);
    }
    id_ = value;
}
