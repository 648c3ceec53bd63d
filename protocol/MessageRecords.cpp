/*
 * Builds and parses the fixed-size records of the relay protocol. Most Build functions start from
 * BuildCodeRecord, whose first two bytes hold the message code, then write integers little-endian
 * and texts converted to the wire code page at fixed offsets; each Parse function reads the same
 * offsets back. The record_bytes helpers do the byte work: integers go byte by byte so the host's
 * byte order never matters, and texts are zero-padded on write and read up to the first zero byte
 * or the field's end.
 */
#include "protocol/MessageRecords.h"

#include <algorithm>
#include <cstring>

namespace record_bytes {

// Little-endian: -2 becomes bits 0xFFFE, written as 0xFE then 0xFF; going through uint16_t keeps
// the shift defined for negative values.
void PutInt16(std::span<std::uint8_t> record, std::size_t offset, std::int16_t value) {
    const auto bits = static_cast<std::uint16_t>(value);
    record[offset] = static_cast<std::uint8_t>(bits & 0xFFU);
    record[offset + 1] = static_cast<std::uint8_t>(bits >> 8U);
}

// Byte i takes bits 8i to 8i+7, lowest first, so 0x01020304 is written as 04 03 02 01.
void PutInt32(std::span<std::uint8_t> record, std::size_t offset, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i) {
        record[offset + i] = static_cast<std::uint8_t>((bits >> (8U * i)) & 0xFFU);
    }
}

// Copies at most fieldSize bytes and zero-fills the rest of the field: "abc" in a 5-byte field
// gives a b c 0 0, while "abcdefg" gives "abcde" with no zero byte, which is why callers that need
// a terminator pass one less than the field size.
void PutText(std::span<std::uint8_t> record, std::size_t offset, std::size_t fieldSize,
             std::string_view text) {
    const std::size_t length = std::min(text.size(), fieldSize);
    std::memcpy(record.data() + offset, text.data(), length);
    std::fill_n(record.data() + offset + length, fieldSize - length, std::uint8_t{0});
}

// The shifted byte is promoted to int, so both bytes fit before the casts to uint16_t and then
// int16_t; bytes 0xFE, 0xFF give -2.
std::int16_t GetInt16(std::span<const std::uint8_t> record, std::size_t offset) {
    const auto bits = static_cast<std::uint16_t>(record[offset] | (record[offset + 1] << 8U));
    return static_cast<std::int16_t>(bits);
}

// Assembles the four bytes lowest first in an unsigned value so the top byte's shift cannot
// overflow; the final cast gives the signed number, so FF FF FF FF is -1.
std::int32_t GetInt32(std::span<const std::uint8_t> record, std::size_t offset) {
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        bits |= static_cast<std::uint32_t>(record[offset + i]) << (8U * i);
    }
    return static_cast<std::int32_t>(bits);
}

// Reads up to the first zero byte in the field, or the whole field when it holds none; offset +
// fieldSize must lie within the record for subspan.
std::string GetText(std::span<const std::uint8_t> record, std::size_t offset,
                    std::size_t fieldSize) {
    const auto field = record.subspan(offset, fieldSize);
    const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
    return {field.begin(), end};
}

}  // namespace record_bytes

using namespace record_bytes;

namespace {

// A UTF-8 text written as code-page bytes, cut to the field in those bytes.
void PutWireText(std::span<std::uint8_t> record, std::size_t offset, std::size_t fieldSize,
                 std::string_view text, const WireCodePage& codePage) {
    PutText(record, offset, fieldSize, codePage.ToWire(text));
}

std::string GetWireText(std::span<const std::uint8_t> record, std::size_t offset,
                        std::size_t fieldSize, const WireCodePage& codePage) {
    // The field is cut at its first zero byte before conversion, so the code page sees only the
    // text itself.
    return codePage.FromWire(GetText(record, offset, fieldSize));
}

}  // namespace

// A record shorter than kCodeRecordSize reads as code 0 instead of past its end; otherwise the
// code is its first two bytes.
std::int16_t RecordCode(std::span<const std::uint8_t> record) {
    return record.size() < kCodeRecordSize ? std::int16_t{0} : GetInt16(record, 0);
}

Record<kSignInRecordSize> BuildSignIn(const SignInRequest& request, const WireCodePage& codePage) {
    auto record = BuildCodeRecord<kSignInRecordSize>(MSG_SIGN_IN);
    // Id and password are written into one byte less than their fields, so the last byte of each
    // keeps what BuildCodeRecord left there.
    PutWireText(record, SignInRequest::kIdOffset, SignInRequest::kIdSize - 1, request.supporterId,
                codePage);
    PutWireText(record, SignInRequest::kPasswordOffset, SignInRequest::kPasswordSize - 1,
                request.password, codePage);
    return record;
}

SignInRequest ParseSignIn(RecordView<kSignInRecordSize> record, const WireCodePage& codePage) {
    // Each field is read at its full size, so a field with no zero byte yields all of its bytes.
    return {GetWireText(record, SignInRequest::kIdOffset, SignInRequest::kIdSize, codePage),
            GetWireText(record, SignInRequest::kPasswordOffset, SignInRequest::kPasswordSize,
                        codePage)};
}

Record<kSignInRecordSize> BuildSignInToken(const SignInTokenRequest& request,
                                           const WireCodePage& codePage) {
    auto record = BuildCodeRecord<kSignInRecordSize>(MSG_SIGN_IN_TOKEN);
    // The token may fill its whole field and leave no zero byte; ParseSignInToken then stops at
    // the field's end.
    PutWireText(record, SignInTokenRequest::kTokenOffset, SignInTokenRequest::kTokenSize,
                request.accessToken, codePage);
    return record;
}

SignInTokenRequest ParseSignInToken(RecordView<kSignInRecordSize> record,
                                    const WireCodePage& codePage) {
    return {GetWireText(record, SignInTokenRequest::kTokenOffset, SignInTokenRequest::kTokenSize,
                        codePage)};
}

Record<kSignInRecordSize> BuildConfirmed(RecordView<kSignInRecordSize> signInRequest,
                                         MessageCode confirmedCode) {
    // Echoes the sign-in record byte for byte and replaces only the code in its first two bytes,
    // so every field goes back unchanged.
    Record<kSignInRecordSize> record{};
    std::copy(signInRequest.begin(), signInRequest.end(), record.begin());
    PutInt16(record, 0, confirmedCode);
    return record;
}

Record<kSignInRecordSize> BuildSignInOk(const SignInReply& reply, const WireCodePage& codePage) {
    auto record = BuildCodeRecord<kSignInRecordSize>(MSG_SIGN_IN_OK);
    // The console reads the ID as NUL-terminated text: keep a terminator in the field.
    PutWireText(record, SignInReply::kConfirmedIdOffset, SignInReply::kConfirmedIdSize - 1,
                reply.confirmedId, codePage);
    PutInt16(record, SignInReply::kNamedSessionModeOffset, reply.namedSessionMode);
    return record;
}

SignInReply ParseSignInOk(RecordView<kSignInRecordSize> record, const WireCodePage& codePage) {
    // The ID is read at the full field size, one byte more than BuildSignInOk writes.
    return {GetWireText(record, SignInReply::kConfirmedIdOffset, SignInReply::kConfirmedIdSize,
                        codePage),
            GetInt16(record, SignInReply::kNamedSessionModeOffset)};
}

Record<kSignInRecordSize> BuildAccountText(const AccountText& account,
                                           const WireCodePage& codePage) {
    auto record = BuildCodeRecord<kSignInRecordSize>(MSG_ACCOUNT_TEXT);
    // Here and in ParseAccountText the text spans kTextSize - 1 bytes, so the field's last byte is
    // neither written nor read.
    PutWireText(record, AccountText::kTextOffset, AccountText::kTextSize - 1, account.text,
                codePage);
    return record;
}

AccountText ParseAccountText(RecordView<kSignInRecordSize> record, const WireCodePage& codePage) {
    return {GetWireText(record, AccountText::kTextOffset, AccountText::kTextSize - 1, codePage)};
}

Record<kCategoryCountSize> BuildCategoryCount(const CategoryCount& count) {
    auto record = BuildCodeRecord<kCategoryCountSize>(MSG_CATEGORY_COUNT);
    PutInt32(record, CategoryCount::kCountOffset, count.count);
    return record;
}

CategoryCount ParseCategoryCount(RecordView<kCategoryCountSize> record) {
    // The count is returned as read, negative values included; nothing here checks its range.
    return {GetInt32(record, CategoryCount::kCountOffset)};
}

Record<kCategoryRecordSize> BuildCategory(const CategoryEntry& category,
                                          const WireCodePage& codePage) {
    auto record = BuildCodeRecord<kCategoryRecordSize>(MSG_CATEGORY);
    // The name spans kMaxNameLength bytes both when written and when read, so a name of that
    // length has no zero byte and still comes back whole.
    PutWireText(record, CategoryEntry::kNameOffset, CategoryEntry::kMaxNameLength, category.name,
                codePage);
    PutInt32(record, CategoryEntry::kIdOffset, category.id);
    return record;
}

CategoryEntry ParseCategory(RecordView<kCategoryRecordSize> record, const WireCodePage& codePage) {
    return {
        GetInt32(record, CategoryEntry::kIdOffset),
        GetWireText(record, CategoryEntry::kNameOffset, CategoryEntry::kMaxNameLength, codePage)};
}

Record<kEventRecordSize> BuildNewNamedSession(const NamedSessionRequest& request,
                                              const WireCodePage& codePage) {
    auto record = BuildCodeRecord<kEventRecordSize>(MSG_NEW_NAMED_SESSION);
    // The name may fill the field entirely; ParseNewNamedSession reads it back up to the field's
    // end.
    PutWireText(record, NamedSessionRequest::kNameOffset, NamedSessionRequest::kNameSize,
                request.name, codePage);
    return record;
}

NamedSessionRequest ParseNewNamedSession(RecordView<kEventRecordSize> record,
                                         const WireCodePage& codePage) {
    return {GetWireText(record, NamedSessionRequest::kNameOffset, NamedSessionRequest::kNameSize,
                        codePage)};
}

// One layout serves every request that carries only a session id; the caller supplies the code.
Record<kEventRecordSize> BuildSessionIdRequest(MessageCode code, const SessionIdRequest& request) {
    auto record = BuildCodeRecord<kEventRecordSize>(code);
    PutInt32(record, SessionIdRequest::kIdOffset, request.id);
    return record;
}

SessionIdRequest ParseSessionIdRequest(RecordView<kEventRecordSize> record) {
    return {GetInt32(record, SessionIdRequest::kIdOffset)};
}

Record<kEventRecordSize> BuildExpiryReport(const ExpiryReport& report,
                                           const WireCodePage& codePage) {
    auto record = BuildCodeRecord<kEventRecordSize>(MSG_EXPIRY_REPORT);
    PutInt32(record, ExpiryReport::kServerTagOffset, report.serverTag);
    PutWireText(record, ExpiryReport::kExpiredTextOffset, ExpiryReport::kExpiredTextSize,
                report.expiredText, codePage);
    return record;
}

ExpiryReport ParseExpiryReport(RecordView<kEventRecordSize> record, const WireCodePage& codePage) {
    return {GetInt32(record, ExpiryReport::kServerTagOffset),
            GetWireText(record, ExpiryReport::kExpiredTextOffset, ExpiryReport::kExpiredTextSize,
                        codePage)};
}

Record<kEventRecordSize> BuildDetailsHeader(const DetailsHeader& header) {
    auto record = BuildCodeRecord<kEventRecordSize>(MSG_DETAILS_HEADER);
    // Only the length is stored, as given; nothing here checks it.
    PutInt32(record, DetailsHeader::kMemoLengthOffset, header.memoLength);
    return record;
}

DetailsHeader ParseDetailsHeader(RecordView<kEventRecordSize> record) {
    return {GetInt32(record, DetailsHeader::kMemoLengthOffset)};
}

Record<kDetailsRecordSize> BuildDetails(const SessionDetails& details,
                                        const WireCodePage& codePage) {
    using D = SessionDetails;
    // Each text is written at its field's full size, so one that fills its field has no zero byte;
    // ParseDetails then stops at the field's end.
    auto record = BuildCodeRecord<kDetailsRecordSize>(MSG_DETAILS);
    PutInt32(record, D::kServerTagOffset, details.serverTag);
    PutInt32(record, D::kIdOffset, details.id);
    PutWireText(record, D::kInfo1Offset, D::kInfo1Size, details.info1, codePage);
    PutWireText(record, D::kInfo2Offset, D::kInfo2Size, details.info2, codePage);
    PutWireText(record, D::kInfo3Offset, D::kInfo3Size, details.info3, codePage);
    PutWireText(record, D::kPeerTextOffset, D::kPeerTextSize, details.peerText, codePage);
    PutWireText(record, D::kOnlineTextOffset, D::kOnlineTextSize, details.onlineText, codePage);
    PutWireText(record, D::kExpiredTextOffset, D::kExpiredTextSize, details.expiredText, codePage);
    PutInt32(record, D::kCategoryIdOffset, details.categoryId);
    PutInt16(record, D::kChoiceOffset, details.choice);
    return record;
}

SessionDetails ParseDetails(RecordView<kDetailsRecordSize> record, const WireCodePage& codePage) {
    using D = SessionDetails;
    SessionDetails details;
    details.serverTag = GetInt32(record, D::kServerTagOffset);
    details.id = GetInt32(record, D::kIdOffset);
    details.info1 = GetWireText(record, D::kInfo1Offset, D::kInfo1Size, codePage);
    details.info2 = GetWireText(record, D::kInfo2Offset, D::kInfo2Size, codePage);
    details.info3 = GetWireText(record, D::kInfo3Offset, D::kInfo3Size, codePage);
    details.peerText = GetWireText(record, D::kPeerTextOffset, D::kPeerTextSize, codePage);
    details.onlineText = GetWireText(record, D::kOnlineTextOffset, D::kOnlineTextSize, codePage);
    details.expiredText = GetWireText(record, D::kExpiredTextOffset, D::kExpiredTextSize, codePage);
    details.categoryId = GetInt32(record, D::kCategoryIdOffset);
    details.choice = GetInt16(record, D::kChoiceOffset);
    return details;
}

namespace {

// Only these two codes carry an access code; of them only MSG_SESSION_ADDED also carries the
// number text.
bool CarriesAccessCode(MessageCode code) {
    return code == MSG_NAMED_SESSION_CREATED || code == MSG_SESSION_ADDED;
}

}  // namespace

Record<kEventRecordSize> BuildSessionCreated(const SessionCreatedEvent& event,
                                             const WireCodePage& codePage) {
    using E = SessionCreatedEvent;
    // The code comes from the event, not a constant, and decides which optional fields are
    // written; fields it skips keep what BuildCodeRecord left there.
    auto record = BuildCodeRecord<kEventRecordSize>(event.code);
    PutInt32(record, E::kIdOffset, event.id);
    PutInt16(record, E::kStateOffset, event.state);
    // The console reads each text up to its first zero byte; a text that fills
    // its field runs into the next one, so keep one byte for the terminator.
    PutWireText(record, E::kCreatedOffset, E::kCreatedSize - 1, event.createdSource, codePage);
    if (CarriesAccessCode(event.code)) {
        PutWireText(record, E::kAccessCodeOffset, E::kAccessCodeSize - 1, event.accessCode,
                    codePage);
    }
    if (event.code == MSG_SESSION_ADDED) {
        PutWireText(record, E::kNumberOffset, E::kNumberSize - 1, event.numberText, codePage);
    }
    return record;
}

SessionCreatedEvent ParseSessionCreated(RecordView<kEventRecordSize> record,
                                        const WireCodePage& codePage) {
    using E = SessionCreatedEvent;
    SessionCreatedEvent event;
    // The code is taken from the record unchecked; any code other than the two access-code ones
    // leaves accessCode and numberText default-constructed.
    event.code = static_cast<MessageCode>(RecordCode(record));
    event.id = GetInt32(record, E::kIdOffset);
    event.state = GetInt16(record, E::kStateOffset);
    // Texts are read at full field size, one byte more than BuildSessionCreated writes.
    event.createdSource = GetWireText(record, E::kCreatedOffset, E::kCreatedSize, codePage);
    if (CarriesAccessCode(event.code)) {
        event.accessCode = GetWireText(record, E::kAccessCodeOffset, E::kAccessCodeSize, codePage);
    }
    if (event.code == MSG_SESSION_ADDED) {
        event.numberText = GetWireText(record, E::kNumberOffset, E::kNumberSize, codePage);
    }
    return event;
}

Record<kEventRecordSize> BuildSessionStatus(const SessionStatusEvent& event,
                                            const WireCodePage& codePage) {
    using E = SessionStatusEvent;
    // The code is fixed, and each text leaves its field's last byte unwritten, as in
    // BuildSessionCreated.
    auto record = BuildCodeRecord<kEventRecordSize>(MSG_SESSION_STATUS);
    PutInt32(record, E::kIdOffset, event.id);
    PutInt16(record, E::kStateOffset, event.state);
    PutWireText(record, E::kViewerArgsOffset, E::kViewerArgsSize - 1, event.viewerArgs, codePage);
    PutWireText(record, E::kExpiredTextOffset, E::kExpiredTextSize - 1, event.expiredText,
                codePage);
    PutWireText(record, E::kPeerTextOffset, E::kPeerTextSize - 1, event.peerText, codePage);
    return record;
}

SessionStatusEvent ParseSessionStatus(RecordView<kEventRecordSize> record,
                                      const WireCodePage& codePage) {
    using E = SessionStatusEvent;
    SessionStatusEvent event;
    event.id = GetInt32(record, E::kIdOffset);
    event.state = GetInt16(record, E::kStateOffset);
    event.viewerArgs = GetWireText(record, E::kViewerArgsOffset, E::kViewerArgsSize, codePage);
    event.expiredText = GetWireText(record, E::kExpiredTextOffset, E::kExpiredTextSize, codePage);
    event.peerText = GetWireText(record, E::kPeerTextOffset, E::kPeerTextSize, codePage);
    return event;
}

Record<kOnlineBlockSize> BuildOnlineBlock(const OnlineBlock& block, const WireCodePage& codePage) {
    using B = OnlineBlock;
    // The block starts from record{} and carries no message code; each text is written one byte
    // short of its field.
    Record<kOnlineBlockSize> record{};
    PutWireText(record, B::kInfo1Offset, B::kInfo1Size - 1, block.info1, codePage);
    PutWireText(record, B::kInfo2Offset, B::kInfo2Size - 1, block.info2, codePage);
    PutWireText(record, B::kInfo3Offset, B::kInfo3Size - 1, block.info3, codePage);
    PutWireText(record, B::kOnlineTextOffset, B::kOnlineTextSize - 1, block.onlineText, codePage);
    return record;
}

OnlineBlock ParseOnlineBlock(RecordView<kOnlineBlockSize> block, const WireCodePage& codePage) {
    using B = OnlineBlock;
    return {GetWireText(block, B::kInfo1Offset, B::kInfo1Size, codePage),
            GetWireText(block, B::kInfo2Offset, B::kInfo2Size, codePage),
            GetWireText(block, B::kInfo3Offset, B::kInfo3Size, codePage),
            GetWireText(block, B::kOnlineTextOffset, B::kOnlineTextSize, codePage)};
}

Record<kEventRecordSize> BuildServerTag(const ServerTagEvent& event) {
    // Value goes before id in the record; ParseServerTag reads the same two offsets back.
    auto record = BuildCodeRecord<kEventRecordSize>(MSG_SERVER_TAG);
    PutInt32(record, ServerTagEvent::kValueOffset, event.value);
    PutInt32(record, ServerTagEvent::kIdOffset, event.id);
    return record;
}

ServerTagEvent ParseServerTag(RecordView<kEventRecordSize> record) {
    return {GetInt32(record, ServerTagEvent::kValueOffset),
            GetInt32(record, ServerTagEvent::kIdOffset)};
}
