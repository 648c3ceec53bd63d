/*
 * Builds fresh, unlinked CSessionRecord objects from decoded server events and returns them as
 * unique pointers. MakeCreated copies id, trimmed creation text and state, adding the access code
 * and number only for the event codes that carry them; MakeStatusCarrier fills the online or
 * expired fields only for the matching state.
 */
#include "protocol/SessionRecordFactory.h"

#include <algorithm>
#include <cctype>
#include <limits>

std::string_view SessionRecordFactory::CreatedText(std::string_view source) {
    // Characters, not UTF-8 bytes: count the bytes that start one.
    std::size_t start = source.size();
    // Walks back from the end until 14 characters are counted or the text starts; a 20-byte ASCII
    // text leaves start at 6, a shorter text at 0.
    for (std::size_t kept = 0; start > 0 && kept < kCreatedTextLength;) {
        --start;
        // Bytes of the form 10xxxxxx continue a character, so the view begins on a character's
        // first byte unless the text itself starts mid-character.
        if ((static_cast<unsigned char>(source[start]) & 0xC0U) != 0x80U) {
            ++kept;
        }
    }
    return source.substr(start);
}

std::int32_t SessionRecordFactory::ParseNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // One past INT32_MAX, so that "-2147483648" still reaches INT32_MIN.
    constexpr std::int64_t kLimit = std::numeric_limits<std::int32_t>::max() + std::int64_t{1};
    std::int64_t magnitude = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0; ++i) {
        // Capping each step keeps the product far from int64 overflow however many digits follow;
        // "+3000000000" stops at 2147483648 and is clamped to INT32_MAX below.
        magnitude = std::min(kLimit, magnitude * 10 + (text[i] - '0'));
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<std::int32_t>::max()) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(value);
}

std::unique_ptr<CSessionRecord> SessionRecordFactory::MakeCreated(
    const SessionCreatedEvent& event) {
    auto record = std::make_unique<CSessionRecord>();
    record->SetId(event.id);
    record->SetCreatedText(std::string(CreatedText(event.createdSource)));
    record->SetState(event.state);
    // Plain MSG_CODE_CREATED events leave the access code and number unset.
    if (event.code == MSG_NAMED_SESSION_CREATED || event.code == MSG_SESSION_ADDED) {
        record->SetAccessCode(event.accessCode);
    }
    if (event.code == MSG_SESSION_ADDED) {
        record->SetNumber(ParseNumber(event.numberText));
    }
    return record;
}

std::unique_ptr<CSessionRecord> SessionRecordFactory::MakeStatusCarrier(
    const SessionStatusEvent& event, const OnlineBlock* online) {
    auto record = std::make_unique<CSessionRecord>();
    record->SetId(event.id);
    // Without the online block, an Online record gets only id, state and peer text.
    if (event.state == CSessionRecord::Online && online != nullptr) {
        record->SetOnlineText(online->onlineText);
        record->SetViewerArgs(event.viewerArgs);
        record->SetInfo1(online->info1);
        record->SetInfo2(online->info2);
        record->SetInfo3(online->info3);
    }
    if (event.state == CSessionRecord::Expired) {
        record->SetExpiredText(event.expiredText);
    }
    record->SetState(event.state);
    record->SetPeerText(event.peerText);
    return record;
}
