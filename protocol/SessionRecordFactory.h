#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "protocol/MessageRecords.h"
#include "session/CSessionRecord.h"

// Makes session records from server events, with the record's own rules.
class SessionRecordFactory {
public:
    static constexpr std::size_t kCreatedTextLength = 14;

    // A new list record for MSG_CODE_CREATED, MSG_NAMED_SESSION_CREATED or
    // MSG_SESSION_ADDED.
    static std::unique_ptr<CSessionRecord> MakeCreated(const SessionCreatedEvent& event);

    // A carrier record for MSG_SESSION_STATUS. `online` is the block that
    // follows a state-1 record and must be given exactly then.
    static std::unique_ptr<CSessionRecord> MakeStatusCarrier(const SessionStatusEvent& event,
                                                             const OnlineBlock* online);

    // The right-most 14 characters of UTF-8 text; a shorter text whole.
    static std::string_view CreatedText(std::string_view source);

    // Leading blanks, an optional sign and decimal digits; 0 when there are no
    // digits. A value beyond the 32-bit range is held at the nearest limit
    // instead of wrapping to an unrelated number.
    static std::int32_t ParseNumber(std::string_view text);
};
