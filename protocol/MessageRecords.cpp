#include "protocol/MessageRecords.h"

#include <algorithm>
#include <cstring>

namespace record_bytes {

void PutInt16(std::span<std::uint8_t> record, std::size_t offset, std::int16_t value) {
    const auto bits = static_cast<std::uint16_t>(value);
    record[offset] = static_cast<std::uint8_t>(bits & 0xFFU);
    record[offset + 1] = static_cast<std::uint8_t>(bits >> 8U);
}

void PutInt32(std::span<std::uint8_t> record, std::size_t offset, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i) {
        record[offset + i] = static_cast<std::uint8_t>((bits >> (8U * i)) & 0xFFU);
    }
}

void PutText(std::span<std::uint8_t> record, std::size_t offset, std::size_t fieldSize,
             std::string_view text) {
    const std::size_t length = std::min(text.size(), fieldSize);
    std::memcpy(record.data() + offset, text.data(), length);
    std::fill_n(record.data() + offset + length, fieldSize - length, std::uint8_t{0});
}

std::int16_t GetInt16(std::span<const std::uint8_t> record, std::size_t offset) {
    const auto bits = static_cast<std::uint16_t>(record[offset] | (record[offset + 1] << 8U));
    return static_cast<std::int16_t>(bits);
}

std::int32_t GetInt32(std::span<const std::uint8_t> record, std::size_t offset) {
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        bits |= static_cast<std::uint32_t>(record[offset + i]) << (8U * i);
    }
    return static_cast<std::int32_t>(bits);
}

std::string GetText(std::span<const std::uint8_t> record, std::size_t offset,
                    std::size_t fieldSize) {
    const auto field = record.subspan(offset, fieldSize);
    const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
    return {field.begin(), end};
}

}  // namespace record_bytes

using namespace record_bytes;

std::int16_t RecordCode(std::span<const std::uint8_t> record) {
    return record.size() < kCodeRecordSize ? std::int16_t{0} : GetInt16(record, 0);
}

Record<kSignInRecordSize> BuildSignIn(const SignInRequest& request) {
    auto record = BuildCodeRecord<kSignInRecordSize>(MSG_SIGN_IN);
    PutText(record, SignInRequest::kIdOffset, SignInRequest::kIdSize, request.supporterId);
    PutText(record, SignInRequest::kPasswordOffset, SignInRequest::kPasswordSize, request.password);
    return record;
}

SignInRequest ParseSignIn(RecordView<kSignInRecordSize> record) {
    return {GetText(record, SignInRequest::kIdOffset, SignInRequest::kIdSize),
            GetText(record, SignInRequest::kPasswordOffset, SignInRequest::kPasswordSize)};
}

Record<kSignInRecordSize> BuildSignInToken(const SignInTokenRequest& request) {
    auto record = BuildCodeRecord<kSignInRecordSize>(MSG_SIGN_IN_TOKEN);
    PutText(record, SignInTokenRequest::kTokenOffset, SignInTokenRequest::kTokenSize,
            request.accessToken);
    return record;
}

SignInTokenRequest ParseSignInToken(RecordView<kSignInRecordSize> record) {
    return {GetText(record, SignInTokenRequest::kTokenOffset, SignInTokenRequest::kTokenSize)};
}

Record<kSignInRecordSize> BuildConfirmed(RecordView<kSignInRecordSize> signInRequest,
                                         MessageCode confirmedCode) {
    Record<kSignInRecordSize> record{};
    std::copy(signInRequest.begin(), signInRequest.end(), record.begin());
    PutInt16(record, 0, confirmedCode);
    return record;
}

Record<kSignInRecordSize> BuildSignInOk(const SignInReply& reply) {
    auto record = BuildCodeRecord<kSignInRecordSize>(MSG_SIGN_IN_OK);
    // The console reads the ID as NUL-terminated text: keep a terminator in the field.
    PutText(record, SignInReply::kConfirmedIdOffset, SignInReply::kConfirmedIdSize - 1,
            reply.confirmedId);
    PutInt16(record, SignInReply::kNamedSessionModeOffset, reply.namedSessionMode);
    return record;
}

SignInReply ParseSignInOk(RecordView<kSignInRecordSize> record) {
    return {GetText(record, SignInReply::kConfirmedIdOffset, SignInReply::kConfirmedIdSize),
            GetInt16(record, SignInReply::kNamedSessionModeOffset)};
}

Record<kSignInRecordSize> BuildAccountText(const AccountText& account) {
    auto record = BuildCodeRecord<kSignInRecordSize>(MSG_ACCOUNT_TEXT);
    PutText(record, AccountText::kTextOffset, AccountText::kTextSize - 1, account.text);
    return record;
}

AccountText ParseAccountText(RecordView<kSignInRecordSize> record) {
    return {GetText(record, AccountText::kTextOffset, AccountText::kTextSize)};
}

Record<kCategoryCountSize> BuildCategoryCount(const CategoryCount& count) {
    auto record = BuildCodeRecord<kCategoryCountSize>(MSG_CATEGORY_COUNT);
    PutInt32(record, CategoryCount::kCountOffset, count.count);
    return record;
}

CategoryCount ParseCategoryCount(RecordView<kCategoryCountSize> record) {
    return {GetInt32(record, CategoryCount::kCountOffset)};
}

Record<kCategoryRecordSize> BuildCategory(const CategoryEntry& category) {
    auto record = BuildCodeRecord<kCategoryRecordSize>(MSG_CATEGORY);
    PutText(record, CategoryEntry::kNameOffset, CategoryEntry::kMaxNameLength, category.name);
    PutInt32(record, CategoryEntry::kIdOffset, category.id);
    return record;
}

CategoryEntry ParseCategory(RecordView<kCategoryRecordSize> record) {
    return {GetInt32(record, CategoryEntry::kIdOffset),
            GetText(record, CategoryEntry::kNameOffset, CategoryEntry::kMaxNameLength)};
}

Record<kEventRecordSize> BuildNewNamedSession(const NamedSessionRequest& request) {
    auto record = BuildCodeRecord<kEventRecordSize>(MSG_NEW_NAMED_SESSION);
    PutText(record, NamedSessionRequest::kNameOffset, NamedSessionRequest::kNameSize, request.name);
    return record;
}

NamedSessionRequest ParseNewNamedSession(RecordView<kEventRecordSize> record) {
    return {GetText(record, NamedSessionRequest::kNameOffset, NamedSessionRequest::kNameSize)};
}

Record<kEventRecordSize> BuildSessionIdRequest(MessageCode code, const SessionIdRequest& request) {
    auto record = BuildCodeRecord<kEventRecordSize>(code);
    PutInt32(record, SessionIdRequest::kIdOffset, request.id);
    return record;
}

SessionIdRequest ParseSessionIdRequest(RecordView<kEventRecordSize> record) {
    return {GetInt32(record, SessionIdRequest::kIdOffset)};
}

Record<kEventRecordSize> BuildExpiryReport(const ExpiryReport& report) {
    auto record = BuildCodeRecord<kEventRecordSize>(MSG_EXPIRY_REPORT);
    PutInt32(record, ExpiryReport::kServerTagOffset, report.serverTag);
    PutText(record, ExpiryReport::kExpiredTextOffset, ExpiryReport::kExpiredTextSize,
            report.expiredText);
    return record;
}

ExpiryReport ParseExpiryReport(RecordView<kEventRecordSize> record) {
    return {GetInt32(record, ExpiryReport::kServerTagOffset),
            GetText(record, ExpiryReport::kExpiredTextOffset, ExpiryReport::kExpiredTextSize)};
}

Record<kEventRecordSize> BuildDetailsHeader(const DetailsHeader& header) {
    auto record = BuildCodeRecord<kEventRecordSize>(MSG_DETAILS_HEADER);
    PutInt32(record, DetailsHeader::kMemoLengthOffset, header.memoLength);
    return record;
}

DetailsHeader ParseDetailsHeader(RecordView<kEventRecordSize> record) {
    return {GetInt32(record, DetailsHeader::kMemoLengthOffset)};
}

Record<kDetailsRecordSize> BuildDetails(const SessionDetails& details) {
    using D = SessionDetails;
    auto record = BuildCodeRecord<kDetailsRecordSize>(MSG_DETAILS);
    PutInt32(record, D::kServerTagOffset, details.serverTag);
    PutInt32(record, D::kIdOffset, details.id);
    PutText(record, D::kInfo1Offset, D::kInfo1Size, details.info1);
    PutText(record, D::kInfo2Offset, D::kInfo2Size, details.info2);
    PutText(record, D::kInfo3Offset, D::kInfo3Size, details.info3);
    PutText(record, D::kPeerTextOffset, D::kPeerTextSize, details.peerText);
    PutText(record, D::kOnlineTextOffset, D::kOnlineTextSize, details.onlineText);
    PutText(record, D::kExpiredTextOffset, D::kExpiredTextSize, details.expiredText);
    PutInt32(record, D::kCategoryIdOffset, details.categoryId);
    PutInt16(record, D::kChoiceOffset, details.choice);
    return record;
}

SessionDetails ParseDetails(RecordView<kDetailsRecordSize> record) {
    using D = SessionDetails;
    SessionDetails details;
    details.serverTag = GetInt32(record, D::kServerTagOffset);
    details.id = GetInt32(record, D::kIdOffset);
    details.info1 = GetText(record, D::kInfo1Offset, D::kInfo1Size);
    details.info2 = GetText(record, D::kInfo2Offset, D::kInfo2Size);
    details.info3 = GetText(record, D::kInfo3Offset, D::kInfo3Size);
    details.peerText = GetText(record, D::kPeerTextOffset, D::kPeerTextSize);
    details.onlineText = GetText(record, D::kOnlineTextOffset, D::kOnlineTextSize);
    details.expiredText = GetText(record, D::kExpiredTextOffset, D::kExpiredTextSize);
    details.categoryId = GetInt32(record, D::kCategoryIdOffset);
    details.choice = GetInt16(record, D::kChoiceOffset);
    return details;
}

namespace {

bool CarriesAccessCode(MessageCode code) {
    return code == MSG_NAMED_SESSION_CREATED || code == MSG_SESSION_ADDED;
}

}  // namespace

Record<kEventRecordSize> BuildSessionCreated(const SessionCreatedEvent& event) {
    using E = SessionCreatedEvent;
    auto record = BuildCodeRecord<kEventRecordSize>(event.code);
    PutInt32(record, E::kIdOffset, event.id);
    PutInt16(record, E::kStateOffset, event.state);
    // The console reads each text up to its first zero byte; a text that fills
    // its field runs into the next one, so keep one byte for the terminator.
    PutText(record, E::kCreatedOffset, E::kCreatedSize - 1, event.createdSource);
    if (CarriesAccessCode(event.code)) {
        PutText(record, E::kAccessCodeOffset, E::kAccessCodeSize - 1, event.accessCode);
    }
    if (event.code == MSG_SESSION_ADDED) {
        PutText(record, E::kNumberOffset, E::kNumberSize - 1, event.numberText);
    }
    return record;
}

SessionCreatedEvent ParseSessionCreated(RecordView<kEventRecordSize> record) {
    using E = SessionCreatedEvent;
    SessionCreatedEvent event;
    event.code = static_cast<MessageCode>(RecordCode(record));
    event.id = GetInt32(record, E::kIdOffset);
    event.state = GetInt16(record, E::kStateOffset);
    event.createdSource = GetText(record, E::kCreatedOffset, E::kCreatedSize);
    if (CarriesAccessCode(event.code)) {
        event.accessCode = GetText(record, E::kAccessCodeOffset, E::kAccessCodeSize);
    }
    if (event.code == MSG_SESSION_ADDED) {
        event.numberText = GetText(record, E::kNumberOffset, E::kNumberSize);
    }
    return event;
}

Record<kEventRecordSize> BuildSessionStatus(const SessionStatusEvent& event) {
    using E = SessionStatusEvent;
    auto record = BuildCodeRecord<kEventRecordSize>(MSG_SESSION_STATUS);
    PutInt32(record, E::kIdOffset, event.id);
    PutInt16(record, E::kStateOffset, event.state);
    PutText(record, E::kViewerArgsOffset, E::kViewerArgsSize - 1, event.viewerArgs);
    PutText(record, E::kExpiredTextOffset, E::kExpiredTextSize - 1, event.expiredText);
    PutText(record, E::kPeerTextOffset, E::kPeerTextSize - 1, event.peerText);
    return record;
}

SessionStatusEvent ParseSessionStatus(RecordView<kEventRecordSize> record) {
    using E = SessionStatusEvent;
    SessionStatusEvent event;
    event.id = GetInt32(record, E::kIdOffset);
    event.state = GetInt16(record, E::kStateOffset);
    event.viewerArgs = GetText(record, E::kViewerArgsOffset, E::kViewerArgsSize);
    event.expiredText = GetText(record, E::kExpiredTextOffset, E::kExpiredTextSize);
    event.peerText = GetText(record, E::kPeerTextOffset, E::kPeerTextSize);
    return event;
}

Record<kOnlineBlockSize> BuildOnlineBlock(const OnlineBlock& block) {
    using B = OnlineBlock;
    Record<kOnlineBlockSize> record{};
    PutText(record, B::kInfo1Offset, B::kInfo1Size - 1, block.info1);
    PutText(record, B::kInfo2Offset, B::kInfo2Size - 1, block.info2);
    PutText(record, B::kInfo3Offset, B::kInfo3Size - 1, block.info3);
    PutText(record, B::kOnlineTextOffset, B::kOnlineTextSize - 1, block.onlineText);
    return record;
}

OnlineBlock ParseOnlineBlock(RecordView<kOnlineBlockSize> block) {
    using B = OnlineBlock;
    return {GetText(block, B::kInfo1Offset, B::kInfo1Size),
            GetText(block, B::kInfo2Offset, B::kInfo2Size),
            GetText(block, B::kInfo3Offset, B::kInfo3Size),
            GetText(block, B::kOnlineTextOffset, B::kOnlineTextSize)};
}

Record<kEventRecordSize> BuildServerTag(const ServerTagEvent& event) {
    auto record = BuildCodeRecord<kEventRecordSize>(MSG_SERVER_TAG);
    PutInt32(record, ServerTagEvent::kValueOffset, event.value);
    PutInt32(record, ServerTagEvent::kIdOffset, event.id);
    return record;
}

ServerTagEvent ParseServerTag(RecordView<kEventRecordSize> record) {
    return {GetInt32(record, ServerTagEvent::kValueOffset),
            GetInt32(record, ServerTagEvent::kIdOffset)};
}
