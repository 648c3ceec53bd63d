#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/MessageRecords.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

template <std::size_t N>
Bytes ToBytes(const Record<N>& record) {
    return {record.begin(), record.end()};
}

// An expected image: zeros of `size`, with the given pieces written in.
struct Piece {
    std::size_t offset;
    Bytes bytes;
};
Bytes Image(std::size_t size, std::initializer_list<Piece> pieces) {
    Bytes image(size, 0);
    for (const auto& piece : pieces) {
        std::copy(piece.bytes.begin(), piece.bytes.end(), image.begin() + piece.offset);
    }
    return image;
}
Bytes Le16(int value) {
    return {static_cast<std::uint8_t>(value & 0xFF),
            static_cast<std::uint8_t>((value >> 8) & 0xFF)};
}
Bytes Le32(std::int64_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
            static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}
Bytes Text(const std::string& text) {
    return {text.begin(), text.end()};
}

struct LayoutCase {
    const char* what;
    Bytes built;
    Bytes expected;
};

TEST(MessageRecordsTest, BuiltRecordsMatchTheirByteLayouts) {
    const std::vector<LayoutCase> cases = {
        {"hello", ToBytes(BuildCodeRecord<kCodeRecordSize>(MSG_HELLO)), Le16(700)},
        {"account query", ToBytes(BuildCodeRecord<kCodeRecordSize>(MSG_ACCOUNT_TEXT_QUERY)),
         Le16(2200)},
        {"12-character ID ends at byte 13, password at 15",
         ToBytes(BuildSignIn({"ABCDEFGHIJKL", "pw"})),
         Image(52, {{0, Le16(721)}, {2, Text("ABCDEFGHIJKL")}, {15, Text("pw")}})},
        {"13-character texts fill their fields and no more",
         ToBytes(BuildSignIn({"ABCDEFGHIJKLM", "0123456789abcdef"})),
         Image(52, {{0, Le16(721)}, {2, Text("ABCDEFGHIJKLM")}, {15, Text("0123456789abc")}})},
        {"token", ToBytes(BuildSignInToken({"tok"})),
         Image(52, {{0, Le16(725)}, {2, Text("tok")}})},
        {"category request", ToBytes(BuildCodeRecord<kCategoryRecordSize>(MSG_CATEGORY)),
         Image(56, {{0, Le16(2204)}})},
        {"console ready", ToBytes(BuildCodeRecord<kEventRecordSize>(MSG_CONSOLE_READY)),
         Image(68, {{0, Le16(790)}})},
        {"11-character name has no terminator of its own",
         ToBytes(BuildNewNamedSession({"ABCDEFGHIJKLMNO"})),
         Image(68, {{0, Le16(737)}, {44, Text("ABCDEFGHIJK")}})},
        {"delete", ToBytes(BuildSessionIdRequest(MSG_DELETE_SESSION, {-2})),
         Image(68, {{0, Le16(733)}, {2, Le32(-2)}})},
        {"viewer started", ToBytes(BuildSessionIdRequest(MSG_VIEWER_STARTED, {0x01020304})),
         Image(68, {{0, Le16(735)}, {2, Bytes{4, 3, 2, 1}}})},
        {"expiry report", ToBytes(BuildExpiryReport({9, "2026-12-12 10:00"})),
         Image(68, {{0, Le16(2206)}, {2, Le32(9)}, {24, Text("2026-12-12 10:00")}})},
        {"details header, empty memo", ToBytes(BuildDetailsHeader({0})),
         Image(68, {{0, Le16(752)}})},
        {"details", ToBytes(BuildDetails({7, 42, "i1", "i2", "i3", "peer", "on", "exp", 5, 3})),
         Image(172, {{0, Le16(753)},
                     {2, Le32(7)},
                     {6, Le32(42)},
                     {10, Text("i1")},
                     {40, Text("i2")},
                     {80, Text("i3")},
                     {110, Text("peer")},
                     {126, Text("on")},
                     {146, Text("exp")},
                     {166, Le32(5)},
                     {170, Le16(3)}})},
        {"server tag 7 for entry 42", ToBytes(BuildServerTag({7, 42})),
         Image(68, {{0, Le16(755)}, {2, Le32(7)}, {6, Le32(42)}})},
        {"category count", ToBytes(BuildCategoryCount({3})),
         Image(6, {{0, Le16(2203)}, {2, Le32(3)}})},
        {"category", ToBytes(BuildCategory({11, "Billing"})),
         Image(56, {{0, Le16(2204)}, {2, Text("Billing")}, {52, Le32(11)}})},
        {"sign-in ok", ToBytes(BuildSignInOk({"alice", 1})),
         Image(52, {{0, Le16(723)}, {2, Text("alice")}, {19, Le16(1)}})},
        {"status with state 1", ToBytes(BuildSessionStatus({12, 1, "-args", "", "peer"})),
         Image(68, {{0, Le16(751)},
                    {2, Le32(12)},
                    {6, Le16(1)},
                    {8, Text("-args")},
                    {52, Text("peer")}})},
        {"online block", ToBytes(BuildOnlineBlock({"a", "b", "c", "d"})),
         Image(120, {{0, Text("a")}, {30, Text("b")}, {70, Text("c")}, {100, Text("d")}})},
        {"session added",
         ToBytes(
             BuildSessionCreated({MSG_SESSION_ADDED, 5, 0, "2026-12-12 09:30:00", "CODE", "0042"})),
         Image(68, {{0, Le16(743)},
                    {2, Le32(5)},
                    {24, Text("2026-12-12 09:30:00")},
                    {44, Text("CODE")},
                    {55, Text("0042")}})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.built, c.expected) << c.what;
    }
}

TEST(MessageRecordsTest, ConfirmationRepeatsTheRequestWithOnlyTheCodeReplaced) {
    const auto request = BuildSignIn({"alice", "secret"});
    const auto confirmed = BuildConfirmed(request, MSG_CONFIRMED_A);
    EXPECT_EQ(RecordCode(confirmed), MSG_CONFIRMED_A);
    EXPECT_TRUE(std::equal(request.begin() + 2, request.end(), confirmed.begin() + 2));
    const auto token = BuildSignInToken({"tok"});
    EXPECT_EQ(RecordCode(BuildConfirmed(token, MSG_CONFIRMED_B)), MSG_CONFIRMED_B);
}

TEST(MessageRecordsTest, ParsedFieldsRoundTrip) {
    const SessionDetails details{-7, 42, "i1", "i2", "i3", "peer", "on", "exp", 5, 3};
    const auto parsed = ParseDetails(BuildDetails(details));
    EXPECT_EQ(parsed.serverTag, -7);
    EXPECT_EQ(parsed.id, 42);
    EXPECT_EQ(parsed.info2, "i2");
    EXPECT_EQ(parsed.expiredText, "exp");
    EXPECT_EQ(parsed.categoryId, 5);
    EXPECT_EQ(parsed.choice, 3);

    const auto reply = ParseSignInOk(BuildSignInOk({"sup", -1}));
    EXPECT_EQ(reply.confirmedId, "sup");
    EXPECT_EQ(reply.namedSessionMode, -1);
    EXPECT_EQ(ParseServerTag(BuildServerTag({7, 42})).id, 42);
    EXPECT_EQ(ParseCategoryCount(BuildCategoryCount({-4})).count, -4);
    EXPECT_EQ(ParseSignIn(BuildSignIn({"id", "pw"})).password, "pw");
}

TEST(MessageRecordsTest, TextsStopAtTheFieldEndWithoutATerminator) {
    // A server that fills every byte: no read may run past its field.
    Record<kEventRecordSize> record{};
    record.fill('X');
    record_bytes::PutInt16(record, 0, MSG_SESSION_ADDED);
    const auto event = ParseSessionCreated(record);
    EXPECT_EQ(event.createdSource, std::string(20, 'X'));
    EXPECT_EQ(event.accessCode, std::string(11, 'X'));
    EXPECT_EQ(event.numberText, std::string(13, 'X'));

    Record<kSignInRecordSize> reply{};
    reply.fill('Y');
    EXPECT_EQ(ParseSignInOk(reply).confirmedId, std::string(17, 'Y'));
    EXPECT_EQ(ParseAccountText(reply).text, std::string(50, 'Y'));

    Record<kCategoryRecordSize> category{};
    category.fill('Z');
    EXPECT_EQ(ParseCategory(category).name, std::string(49, 'Z'));
}

TEST(MessageRecordsTest, CodeOnlyFieldsOfEachCreationKindAreRead) {
    auto record = BuildSessionCreated({MSG_NAMED_SESSION_CREATED, 3, 1, "t", "NAME", ""});
    // Bytes from a 743 number field are not part of a 738 record.
    std::memcpy(record.data() + 55, "77", 2);
    const auto named = ParseSessionCreated(record);
    EXPECT_EQ(named.accessCode, "NAME");
    EXPECT_TRUE(named.numberText.empty());

    const auto code = ParseSessionCreated(BuildSessionCreated({MSG_CODE_CREATED, 4, 0, "t"}));
    EXPECT_TRUE(code.accessCode.empty());
    EXPECT_EQ(code.id, 4);
}

TEST(MessageRecordsTest, EqualRequestsAreEqualByteForByte) {
    EXPECT_EQ(BuildDetails({1, 2, "a", "b", "c", "d", "e", "f", 3, 1}),
              BuildDetails({1, 2, "a", "b", "c", "d", "e", "f", 3, 1}));
    EXPECT_EQ(BuildNewNamedSession({"x"}), BuildNewNamedSession({"x"}));
}

}  // namespace
