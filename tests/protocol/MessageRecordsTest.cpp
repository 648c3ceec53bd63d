/*
 * Checks the byte layout of the fixed-size protocol records. Each Build* function's output is
 * compared whole with an expected image made of zeros plus pieces at fixed offsets. Parse*
 * functions are fed built or hand-filled records to show that fields round-trip, stop at their
 * field ends, and convert between UTF-8 and single-byte code-page text. All text goes through
 * TestCodePage, so every expectation of one wire byte per non-ASCII character depends on that code
 * page. Le16, Le32 and Text make little-endian and unterminated pieces, and any byte that no piece
 * names stays zero.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/MessageRecords.h"
#include "support/TestCodePage.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies a record's fixed-size array into a vector so it can be compared with an Image and printed
// when a check fails.
template <std::size_t N>
Bytes ToBytes(const Record<N>& record) {
    return {record.begin(), record.end()};
}

// An expected image: zeros of `size`, with the given pieces written in.
struct Piece {
    // Position of the piece's first byte within the image.
    std::size_t offset;
    Bytes bytes;
};
// std::copy does no bounds check, so every piece must end within size; where pieces overlap, a
// later piece overwrites an earlier one.
Bytes Image(std::size_t size, std::initializer_list<Piece> pieces) {
    Bytes image(size, 0);
    for (const auto& piece : pieces) {
        std::copy(piece.bytes.begin(), piece.bytes.end(), image.begin() + piece.offset);
    }
    return image;
}
// Low byte first, so 0x0102 gives {0x02, 0x01}; only the low 16 bits of value are kept.
Bytes Le16(int value) {
    return {static_cast<std::uint8_t>(value & 0xFF),
            static_cast<std::uint8_t>((value >> 8) & 0xFF)};
}
// Going through uint32 keeps the low 32 bits in two's complement, so -2 becomes FE FF FF FF.
Bytes Le32(std::int64_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
            static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}
// The string's raw bytes without a terminator; the zero after a text comes from the image's zero
// fill.
Bytes Text(const std::string& text) {
    return {text.begin(), text.end()};
}

struct LayoutCase {
    // Description printed with a failing row so the row can be found.
    const char* what;
    Bytes built;
    Bytes expected;
};

// Sign-in records are 52 bytes, with the ID at offset 2 and the password at 15, so a 12-byte ID
// fills bytes 2 to 13 and byte 14 stays zero. The named-session name gets 11 bytes at 44, ending
// right where the field at 55 begins. The viewer-started row spells out 04 03 02 01 instead of
// calling Le32, so little-endian order is checked apart from the helper.
TEST(MessageRecordsTest, BuiltRecordsMatchTheirByteLayouts) {
    // The details row puts six texts at offsets 10, 40, 80, 110, 126 and 146, then two numbers at
    // 166 and 170, for 172 bytes. The category-count record is only 6 bytes: the code plus one
    // 32-bit count. The online block has no message code, and its four texts start at 0, 30, 70
    // and 100. Fields given empty text, such as the second status text, stay all zero.
    const std::vector<LayoutCase> cases = {
        {"hello", ToBytes(BuildCodeRecord<kCodeRecordSize>(MSG_HELLO)), Le16(700)},
        {"account query", ToBytes(BuildCodeRecord<kCodeRecordSize>(MSG_ACCOUNT_TEXT_QUERY)),
         Le16(2200)},
        {"12-character ID ends at byte 13, password at 15",
         ToBytes(BuildSignIn({"ABCDEFGHIJKL", "pw"}, TestCodePage())),
         Image(52, {{0, Le16(721)}, {2, Text("ABCDEFGHIJKL")}, {15, Text("pw")}})},
        {"longer texts are cut to 12 bytes, so each field keeps its terminator",
         ToBytes(BuildSignIn({"ABCDEFGHIJKLM", "0123456789abcdef"}, TestCodePage())),
         Image(52, {{0, Le16(721)}, {2, Text("ABCDEFGHIJKL")}, {15, Text("0123456789ab")}})},
        {"twelve non-ASCII characters are twelve code-page bytes",
         ToBytes(BuildSignIn({"ÄÄÄÄÄÄÄÄÄÄÄÄ", "ÖÖÖÖÖÖÖÖÖÖÖÖÖ"}, TestCodePage())),
         Image(52, {{0, Le16(721)}, {2, Bytes(12, 0xC4)}, {15, Bytes(12, 0xD6)}})},
        {"token", ToBytes(BuildSignInToken({"tok"}, TestCodePage())),
         Image(52, {{0, Le16(725)}, {2, Text("tok")}})},
        {"category request", ToBytes(BuildCodeRecord<kCategoryRecordSize>(MSG_CATEGORY)),
         Image(56, {{0, Le16(2204)}})},
        {"console ready", ToBytes(BuildCodeRecord<kEventRecordSize>(MSG_CONSOLE_READY)),
         Image(68, {{0, Le16(790)}})},
        {"11-character name has no terminator of its own",
         ToBytes(BuildNewNamedSession({"ABCDEFGHIJKLMNO"}, TestCodePage())),
         Image(68, {{0, Le16(737)}, {44, Text("ABCDEFGHIJK")}})},
        {"delete", ToBytes(BuildSessionIdRequest(MSG_DELETE_SESSION, {-2})),
         Image(68, {{0, Le16(733)}, {2, Le32(-2)}})},
        {"viewer started", ToBytes(BuildSessionIdRequest(MSG_VIEWER_STARTED, {0x01020304})),
         Image(68, {{0, Le16(735)}, {2, Bytes{4, 3, 2, 1}}})},
        {"expiry report", ToBytes(BuildExpiryReport({9, "2026-12-12 10:00"}, TestCodePage())),
         Image(68, {{0, Le16(2206)}, {2, Le32(9)}, {24, Text("2026-12-12 10:00")}})},
        {"details header, empty memo", ToBytes(BuildDetailsHeader({0})),
         Image(68, {{0, Le16(752)}})},
        {"details",
         ToBytes(
             BuildDetails({7, 42, "i1", "i2", "i3", "peer", "on", "exp", 5, 3}, TestCodePage())),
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
        {"category", ToBytes(BuildCategory({11, "Billing"}, TestCodePage())),
         Image(56, {{0, Le16(2204)}, {2, Text("Billing")}, {52, Le32(11)}})},
        {"sign-in ok", ToBytes(BuildSignInOk({"alice", 1}, TestCodePage())),
         Image(52, {{0, Le16(723)}, {2, Text("alice")}, {19, Le16(1)}})},
        {"status with state 1",
         ToBytes(BuildSessionStatus({12, 1, "-args", "", "peer"}, TestCodePage())),
         Image(68, {{0, Le16(751)},
                    {2, Le32(12)},
                    {6, Le16(1)},
                    {8, Text("-args")},
                    {52, Text("peer")}})},
        {"online block", ToBytes(BuildOnlineBlock({"a", "b", "c", "d"}, TestCodePage())),
         Image(120, {{0, Text("a")}, {30, Text("b")}, {70, Text("c")}, {100, Text("d")}})},
        {"session added",
         ToBytes(BuildSessionCreated(
             {MSG_SESSION_ADDED, 5, 0, "2026-12-12 09:30:00", "CODE", "0042"}, TestCodePage())),
         Image(68, {{0, Le16(743)},
                    {2, Le32(5)},
                    {24, Text("2026-12-12 09:30:00")},
                    {44, Text("CODE")},
                    {55, Text("0042")}})},
    };
    // EXPECT rather than ASSERT, so every row is checked and each failure names its row.
    for (const auto& c : cases) {
        EXPECT_EQ(c.built, c.expected) << c.what;
    }
}

// BuildConfirmed copies the request and overwrites only the 2-byte code, so every byte from offset
// 2 on must match. The token check shows that a second request kind gets its code replaced too.
TEST(MessageRecordsTest, ConfirmationRepeatsTheRequestWithOnlyTheCodeReplaced) {
    const auto request = BuildSignIn({"alice", "secret"}, TestCodePage());
    const auto confirmed = BuildConfirmed(request, MSG_CONFIRMED_A);
    EXPECT_EQ(RecordCode(confirmed), MSG_CONFIRMED_A);
    EXPECT_TRUE(std::equal(request.begin() + 2, request.end(), confirmed.begin() + 2));
    const auto token = BuildSignInToken({"tok"}, TestCodePage());
    EXPECT_EQ(RecordCode(BuildConfirmed(token, MSG_CONFIRMED_B)), MSG_CONFIRMED_B);
}

// Negative values pin the signed fields: a serverTag of -7 survives its 32-bit field,
// namedSessionMode -1 survives the 16-bit field at offset 19, and a category count of -4 survives
// its 32-bit field.
TEST(MessageRecordsTest, ParsedFieldsRoundTrip) {
    const SessionDetails details{-7, 42, "i1", "i2", "i3", "peer", "on", "exp", 5, 3};
    const auto parsed = ParseDetails(BuildDetails(details, TestCodePage()), TestCodePage());
    EXPECT_EQ(parsed.serverTag, -7);
    EXPECT_EQ(parsed.id, 42);
    EXPECT_EQ(parsed.info2, "i2");
    EXPECT_EQ(parsed.expiredText, "exp");
    EXPECT_EQ(parsed.categoryId, 5);
    EXPECT_EQ(parsed.choice, 3);

    const auto reply = ParseSignInOk(BuildSignInOk({"sup", -1}, TestCodePage()), TestCodePage());
    EXPECT_EQ(reply.confirmedId, "sup");
    EXPECT_EQ(reply.namedSessionMode, -1);
    EXPECT_EQ(ParseServerTag(BuildServerTag({7, 42})).id, 42);
    EXPECT_EQ(ParseCategoryCount(BuildCategoryCount({-4})).count, -4);
    EXPECT_EQ(ParseSignIn(BuildSignIn({"id", "pw"}, TestCodePage()), TestCodePage()).password,
              "pw");
}

TEST(MessageRecordsTest, TextsStopAtTheFieldEndWithoutATerminator) {
    // A server that fills every byte: no read may run past its field.
    Record<kEventRecordSize> record{};
    // Filling every byte, the code included, leaves no zero terminator anywhere. The code is then
    // written back so the parser takes the session-added path, which reads all three texts.
    record.fill('X');
    record_bytes::PutInt16(record, 0, MSG_SESSION_ADDED);
    const auto event = ParseSessionCreated(record, TestCodePage());
    // The sizes follow from the offsets: bytes 24 to 43 give 20, 44 to 54 give 11, and 55 to 67
    // give 13, which reaches exactly the 68-byte end.
    EXPECT_EQ(event.createdSource, std::string(20, 'X'));
    EXPECT_EQ(event.accessCode, std::string(11, 'X'));
    EXPECT_EQ(event.numberText, std::string(13, 'X'));

    Record<kSignInRecordSize> reply{};
    reply.fill('Y');
    // The sign-in reply's name reads 17 bytes, offsets 2 to 18, and stops before the 16-bit value
    // at 19. The same filled record read as account text yields 49 bytes.
    EXPECT_EQ(ParseSignInOk(reply, TestCodePage()).confirmedId, std::string(17, 'Y'));
    EXPECT_EQ(ParseAccountText(reply, TestCodePage()).text, std::string(49, 'Y'));

    Record<kCategoryRecordSize> category{};
    category.fill('Z');
    // The category name lies between offset 2 and the 32-bit id at 52, yet the parse gives 49
    // bytes, so this pins the parser's limit rather than the size of that gap.
    EXPECT_EQ(ParseCategory(category, TestCodePage()).name, std::string(49, 'Z'));
}

// A named-session record is built with an empty number text, then bytes are planted where a
// session-added record keeps its number; parsing this kind must leave numberText empty. A
// code-created record reads its id but no access code.
TEST(MessageRecordsTest, CodeOnlyFieldsOfEachCreationKindAreRead) {
    auto record =
        BuildSessionCreated({MSG_NAMED_SESSION_CREATED, 3, 1, "t", "NAME", ""}, TestCodePage());
    // Bytes from a 743 number field are not part of a 738 record.
    std::memcpy(record.data() + 55, "77", 2);
    const auto named = ParseSessionCreated(record, TestCodePage());
    EXPECT_EQ(named.accessCode, "NAME");
    EXPECT_TRUE(named.numberText.empty());

    const auto code = ParseSessionCreated(
        BuildSessionCreated({MSG_CODE_CREATED, 4, 0, "t"}, TestCodePage()), TestCodePage());
    EXPECT_TRUE(code.accessCode.empty());
    EXPECT_EQ(code.id, 4);
}

TEST(MessageRecordsTest, TextsAreCutToTheirFieldsInCodePageBytes) {
    // Every text longer than its field and made of "ÿ" (0xFF in the code
    // page; two bytes in UTF-8): each field holds exactly its size of 0xFF
    // bytes, and nothing spills into the next field or the zero bytes.
    std::string ys;
    // 41 characters is one more than the widest field, which holds 40 bytes. Each character is two
    // UTF-8 bytes, so cutting by UTF-8 bytes would keep only half as many characters.
    for (int i = 0; i < 41; ++i) {
        ys += "ÿ";
    }
    // The details builder fills its six text fields completely: 30+40+30+16+20+20 = 156 bytes of
    // 0xFF, from offset 10 to 165. No byte is kept for an end, unlike the online block below.
    const auto details = BuildDetails({1, 2, ys, ys, ys, ys, ys, ys, 3, 1}, TestCodePage());
    EXPECT_EQ(ToBytes(details), Image(172, {{0, Le16(753)},
                                            {2, Le32(1)},
                                            {6, Le32(2)},
                                            {10, Bytes(156, 0xFF)},
                                            {166, Le32(3)},
                                            {170, Le16(1)}}));
    // Builders of server records keep one byte of each field for its end.
    const auto online = BuildOnlineBlock({ys, ys, ys, ys}, TestCodePage());
    // Fields of 30, 40, 30 and 20 bytes hold 29, 39, 29 and 19 characters, and the last byte of
    // each stays zero.
    EXPECT_EQ(ToBytes(online), Image(120, {{0, Bytes(29, 0xFF)},
                                           {30, Bytes(39, 0xFF)},
                                           {70, Bytes(29, 0xFF)},
                                           {100, Bytes(19, 0xFF)}}));
    const auto parsed = ParseOnlineBlock(online, TestCodePage());
    // Reading back turns each wire byte into two UTF-8 bytes, so 29 characters are the first 58
    // bytes of ys.
    EXPECT_EQ(parsed.info1, ys.substr(0, 29 * 2));
    EXPECT_EQ(parsed.onlineText, ys.substr(0, 19 * 2));
}

TEST(MessageRecordsTest, NonAsciiTextsTravelAsCodePageBytes) {
    // Only the first text is set. Each non-ASCII character of it becomes a single byte from offset
    // 0, and reading back restores the UTF-8 string.
    const auto block = BuildOnlineBlock({"Jürgen Müller", "", "", ""}, TestCodePage());
    EXPECT_EQ(ToBytes(block), Image(120, {{0, Bytes{0x4A, 0xFC, 0x72, 0x67, 0x65, 0x6E, 0x20, 0x4D,
                                                    0xFC, 0x6C, 0x6C, 0x65, 0x72}}}));
    EXPECT_EQ(ParseOnlineBlock(block, TestCodePage()).info1, "Jürgen Müller");
    // The three UTF-8 bytes of the access code take two wire bytes, at 44 and 45, so byte 46 is
    // already the zero end of the text.
    const auto created = BuildSessionCreated(
        {MSG_NAMED_SESSION_CREATED, 1, 0, "t", "K\xC3\xA9", ""}, TestCodePage());
    EXPECT_EQ(created[44], 'K');
    EXPECT_EQ(created[45], 0xE9);
    EXPECT_EQ(created[46], 0);
    EXPECT_EQ(ParseSessionCreated(created, TestCodePage()).accessCode, "K\xC3\xA9");
}

}  // namespace
