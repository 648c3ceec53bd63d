#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "protocol/WireCodePage.h"

// The fixed-size records of the relay protocol: one record per encrypted
// block, little-endian integers, the 16-bit code at offset 0. Every record is
// built zero-filled; text fields are NUL-padded and cut to their field size
// (a text as long as its field has no terminator of its own). Text fields are
// read up to their first zero byte and never past the field's end.
//
// Texts are UTF-8 in the structures below and code-page text on the wire
// (WireCodePage): builders and parsers of records with texts take the code
// page and convert. A text is cut to its field in code-page bytes, so a cut
// never splits a character.
//
// Builders and parsers exist for both directions, so the console, the
// development relay and the tests share one description of each layout.

enum MessageCode : std::int16_t {
    MSG_HELLO = 700,
    MSG_HELLO_OK = 701,
    MSG_SIGN_IN = 721,
    MSG_SIGN_IN_OK = 723,
    MSG_FORCED_EXIT = 724,
    MSG_SIGN_IN_TOKEN = 725,
    MSG_CONFIRM_A = 726,
    MSG_CONFIRM_B = 727,
    MSG_CONFIRMED_A = 728,
    MSG_CONFIRMED_B = 729,
    MSG_CODE_CREATED = 732,
    MSG_DELETE_SESSION = 733,
    MSG_VIEWER_STARTED = 735,
    MSG_NEW_NAMED_SESSION = 737,
    MSG_NAMED_SESSION_CREATED = 738,
    MSG_NOTICE_1 = 739,
    MSG_NOTICE_2 = 740,
    MSG_NOTICE_3 = 741,
    MSG_NEW_CODE = 742,
    MSG_SESSION_ADDED = 743,
    MSG_SESSION_STATUS = 751,
    MSG_DETAILS_HEADER = 752,
    MSG_DETAILS = 753,
    MSG_SERVER_TAG = 755,
    MSG_CONSOLE_READY = 790,
    MSG_ACCOUNT_TEXT_QUERY = 2200,
    MSG_ACCOUNT_TEXT = 2201,
    MSG_CATEGORY_COUNT_QUERY = 2202,
    MSG_CATEGORY_COUNT = 2203,
    MSG_CATEGORY = 2204,
    MSG_EXPIRY_REPORT = 2206,
};

// Record sizes in bytes.
inline constexpr std::size_t kCodeRecordSize = 2;
inline constexpr std::size_t kCategoryCountSize = 6;
inline constexpr std::size_t kSignInRecordSize = 52;
inline constexpr std::size_t kCategoryRecordSize = 56;
inline constexpr std::size_t kEventRecordSize = 68;
inline constexpr std::size_t kOnlineBlockSize = 120;
inline constexpr std::size_t kDetailsRecordSize = 172;

template <std::size_t N>
using Record = std::array<std::uint8_t, N>;
template <std::size_t N>
using RecordView = std::span<const std::uint8_t, N>;

// Field access at a byte offset; the one place that knows the byte order.
namespace record_bytes {
void PutInt16(std::span<std::uint8_t> record, std::size_t offset, std::int16_t value);
void PutInt32(std::span<std::uint8_t> record, std::size_t offset, std::int32_t value);
// Copies at most `fieldSize` bytes of `text`; the rest of the field stays zero.
void PutText(std::span<std::uint8_t> record, std::size_t offset, std::size_t fieldSize,
             std::string_view text);
std::int16_t GetInt16(std::span<const std::uint8_t> record, std::size_t offset);
std::int32_t GetInt32(std::span<const std::uint8_t> record, std::size_t offset);
std::string GetText(std::span<const std::uint8_t> record, std::size_t offset,
                    std::size_t fieldSize);
}  // namespace record_bytes

// The code of any record (read as signed 16-bit, as the receive thread does).
std::int16_t RecordCode(std::span<const std::uint8_t> record);

// Records that carry nothing but their code.
template <std::size_t N>
Record<N> BuildCodeRecord(MessageCode code) {
    Record<N> record{};
    record_bytes::PutInt16(record, 0, code);
    return record;
}

// --- Sign-in phase --------------------------------------------------------

struct SignInRequest {  // MSG_SIGN_IN
    static constexpr std::size_t kIdOffset = 2, kIdSize = 13;
    static constexpr std::size_t kPasswordOffset = 15, kPasswordSize = 13;
    std::string supporterId;
    std::string password;
};
// The ID and the password are cut to 12 bytes: each field keeps its terminator.
Record<kSignInRecordSize> BuildSignIn(const SignInRequest& request, const WireCodePage& codePage);
SignInRequest ParseSignIn(RecordView<kSignInRecordSize> record, const WireCodePage& codePage);

struct SignInTokenRequest {  // MSG_SIGN_IN_TOKEN
    static constexpr std::size_t kTokenOffset = 2, kTokenSize = 50;
    std::string accessToken;
};
Record<kSignInRecordSize> BuildSignInToken(const SignInTokenRequest& request,
                                           const WireCodePage& codePage);
SignInTokenRequest ParseSignInToken(RecordView<kSignInRecordSize> record,
                                    const WireCodePage& codePage);

// MSG_CONFIRMED_A/B: the sign-in request just sent, with only the code replaced.
Record<kSignInRecordSize> BuildConfirmed(RecordView<kSignInRecordSize> signInRequest,
                                         MessageCode confirmedCode);

struct SignInReply {  // MSG_SIGN_IN_OK
    static constexpr std::size_t kConfirmedIdOffset = 2, kConfirmedIdSize = 17;
    static constexpr std::size_t kNamedSessionModeOffset = 19;
    std::string confirmedId;
    std::int16_t namedSessionMode = 0;
};
Record<kSignInRecordSize> BuildSignInOk(const SignInReply& reply, const WireCodePage& codePage);
SignInReply ParseSignInOk(RecordView<kSignInRecordSize> record, const WireCodePage& codePage);

struct AccountText {  // MSG_ACCOUNT_TEXT
    static constexpr std::size_t kTextOffset = 2, kTextSize = 50;
    std::string text;  // at most 49 characters: the record ends it inside the field
};
Record<kSignInRecordSize> BuildAccountText(const AccountText& account,
                                           const WireCodePage& codePage);
// Keeps at most 49 characters, ended or not.
AccountText ParseAccountText(RecordView<kSignInRecordSize> record, const WireCodePage& codePage);

struct CategoryCount {  // MSG_CATEGORY_COUNT
    static constexpr std::size_t kCountOffset = 2;
    std::int32_t count = 0;
};
Record<kCategoryCountSize> BuildCategoryCount(const CategoryCount& count);
CategoryCount ParseCategoryCount(RecordView<kCategoryCountSize> record);

struct CategoryEntry {  // MSG_CATEGORY from the server
    static constexpr std::size_t kNameOffset = 2, kNameSize = 50, kMaxNameLength = 49;
    static constexpr std::size_t kIdOffset = 52;
    std::int32_t id = 0;
    std::string name;  // at most 49 characters are kept
};
Record<kCategoryRecordSize> BuildCategory(const CategoryEntry& category,
                                          const WireCodePage& codePage);
CategoryEntry ParseCategory(RecordView<kCategoryRecordSize> record, const WireCodePage& codePage);

// --- Requests of the running phase ----------------------------------------

struct NamedSessionRequest {  // MSG_NEW_NAMED_SESSION
    static constexpr std::size_t kNameOffset = 44, kNameSize = 11;
    std::string name;
};
Record<kEventRecordSize> BuildNewNamedSession(const NamedSessionRequest& request,
                                              const WireCodePage& codePage);
NamedSessionRequest ParseNewNamedSession(RecordView<kEventRecordSize> record,
                                         const WireCodePage& codePage);

struct SessionIdRequest {  // MSG_DELETE_SESSION, MSG_VIEWER_STARTED
    static constexpr std::size_t kIdOffset = 2;
    std::int32_t id = 0;
};
Record<kEventRecordSize> BuildSessionIdRequest(MessageCode code, const SessionIdRequest& request);
SessionIdRequest ParseSessionIdRequest(RecordView<kEventRecordSize> record);

struct ExpiryReport {  // MSG_EXPIRY_REPORT
    static constexpr std::size_t kServerTagOffset = 2;
    static constexpr std::size_t kExpiredTextOffset = 24, kExpiredTextSize = 20;
    std::int32_t serverTag = 0;
    std::string expiredText;
};
Record<kEventRecordSize> BuildExpiryReport(const ExpiryReport& report,
                                           const WireCodePage& codePage);
ExpiryReport ParseExpiryReport(RecordView<kEventRecordSize> record, const WireCodePage& codePage);

struct DetailsHeader {  // MSG_DETAILS_HEADER
    static constexpr std::size_t kMemoLengthOffset = 2;
    // The longest memo the console sends, in code-page bytes.
    static constexpr std::int32_t kMaxMemoLength = 32 * 1024;
    std::int32_t memoLength = 0;
};
Record<kEventRecordSize> BuildDetailsHeader(const DetailsHeader& header);
DetailsHeader ParseDetailsHeader(RecordView<kEventRecordSize> record);

struct SessionDetails {  // MSG_DETAILS
    static constexpr std::size_t kServerTagOffset = 2, kIdOffset = 6;
    static constexpr std::size_t kInfo1Offset = 10, kInfo1Size = 30;
    static constexpr std::size_t kInfo2Offset = 40, kInfo2Size = 40;
    static constexpr std::size_t kInfo3Offset = 80, kInfo3Size = 30;
    static constexpr std::size_t kPeerTextOffset = 110, kPeerTextSize = 16;
    static constexpr std::size_t kOnlineTextOffset = 126, kOnlineTextSize = 20;
    static constexpr std::size_t kExpiredTextOffset = 146, kExpiredTextSize = 20;
    static constexpr std::size_t kCategoryIdOffset = 166, kChoiceOffset = 170;
    std::int32_t serverTag = 0;
    std::int32_t id = 0;
    std::string info1, info2, info3, peerText, onlineText, expiredText;
    std::int32_t categoryId = 0;
    std::int16_t choice = 0;
};
Record<kDetailsRecordSize> BuildDetails(const SessionDetails& details,
                                        const WireCodePage& codePage);
SessionDetails ParseDetails(RecordView<kDetailsRecordSize> record, const WireCodePage& codePage);

// --- Server events of the running phase -----------------------------------

struct SessionCreatedEvent {  // MSG_CODE_CREATED, MSG_NAMED_SESSION_CREATED, MSG_SESSION_ADDED
    static constexpr std::size_t kIdOffset = 2, kStateOffset = 6;
    static constexpr std::size_t kCreatedOffset = 24, kCreatedSize = 20;
    static constexpr std::size_t kAccessCodeOffset = 44, kAccessCodeSize = 11;
    static constexpr std::size_t kNumberOffset = 55, kNumberSize = 13;
    MessageCode code = MSG_CODE_CREATED;
    std::int32_t id = 0;
    std::int16_t state = 0;
    std::string createdSource;  // the full text; the record keeps its last 14 characters
    std::string accessCode;     // 738 and 743 only
    std::string numberText;     // 743 only
};
Record<kEventRecordSize> BuildSessionCreated(const SessionCreatedEvent& event,
                                             const WireCodePage& codePage);
// Reads the fields that `code` carries; the others stay empty.
SessionCreatedEvent ParseSessionCreated(RecordView<kEventRecordSize> record,
                                        const WireCodePage& codePage);

struct SessionStatusEvent {  // MSG_SESSION_STATUS
    static constexpr std::size_t kIdOffset = 2, kStateOffset = 6;
    static constexpr std::size_t kViewerArgsOffset = 8, kViewerArgsSize = 16;
    static constexpr std::size_t kExpiredTextOffset = 24, kExpiredTextSize = 20;
    static constexpr std::size_t kPeerTextOffset = 52, kPeerTextSize = 16;
    std::int32_t id = 0;
    std::int16_t state = 0;
    std::string viewerArgs;   // read by the console for state 1 only
    std::string expiredText;  // read by the console for state 3 only
    std::string peerText;
};
Record<kEventRecordSize> BuildSessionStatus(const SessionStatusEvent& event,
                                            const WireCodePage& codePage);
SessionStatusEvent ParseSessionStatus(RecordView<kEventRecordSize> record,
                                      const WireCodePage& codePage);

struct OnlineBlock {  // the 120-byte block after a status record with state 1
    static constexpr std::size_t kInfo1Offset = 0, kInfo1Size = 30;
    static constexpr std::size_t kInfo2Offset = 30, kInfo2Size = 40;
    static constexpr std::size_t kInfo3Offset = 70, kInfo3Size = 30;
    static constexpr std::size_t kOnlineTextOffset = 100, kOnlineTextSize = 20;
    std::string info1, info2, info3, onlineText;
};
Record<kOnlineBlockSize> BuildOnlineBlock(const OnlineBlock& block, const WireCodePage& codePage);
OnlineBlock ParseOnlineBlock(RecordView<kOnlineBlockSize> block, const WireCodePage& codePage);

struct ServerTagEvent {  // MSG_SERVER_TAG: the value at offset 2, the entry's id at offset 6
    static constexpr std::size_t kValueOffset = 2, kIdOffset = 6;
    std::int32_t value = 0;
    std::int32_t id = 0;
};
Record<kEventRecordSize> BuildServerTag(const ServerTagEvent& event);
ServerTagEvent ParseServerTag(RecordView<kEventRecordSize> record);
