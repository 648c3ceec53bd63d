/*
 * Pins SessionRecordFactory's static helpers: cutting the created text to its last 14 characters,
 * reading numbers from decimal text, and building session records whose fields depend on the
 * message code or the status state.
 */
#include <gtest/gtest.h>

#include <limits>

#include "protocol/SessionRecordFactory.h"

namespace {

TEST(SessionRecordFactoryTest, CreatedTextKeepsTheRightmost14Characters) {
    EXPECT_EQ(SessionRecordFactory::CreatedText("2026-12-12 09:30:00"), "12-12 09:30:00");
    EXPECT_EQ(SessionRecordFactory::CreatedText("0123456789"), "0123456789");
    EXPECT_EQ(SessionRecordFactory::CreatedText(""), "");
    // Characters, not UTF-8 bytes: 14 of them, the first one whole.
    EXPECT_EQ(SessionRecordFactory::CreatedText("xä12. Mär 09:30"), "ä12. Mär 09:30");
    EXPECT_EQ(SessionRecordFactory::CreatedText("ä12. Mär 09:30"), "ä12. Mär 09:30");
}

TEST(SessionRecordFactoryTest, NumbersAreReadLikeDecimalText) {
    struct Case {
        const char* text;
        std::int32_t expected;
    };
    // Leading spaces and one sign are taken, reading stops at the first non-digit, and no digits
    // give 0. Values beyond int32 saturate at its limits. A space after the sign leaves no digits,
    // hence 0.
    const Case cases[] = {
        {"0042", 42},
        {"  17", 17},
        {"-5", -5},
        {"+8", 8},
        {"12ab", 12},
        {"abc", 0},
        {"", 0},
        {"- 3", 0},
        {"2147483647", std::numeric_limits<std::int32_t>::max()},
        {"9999999999999", std::numeric_limits<std::int32_t>::max()},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"-9999999999999", std::numeric_limits<std::int32_t>::min()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SessionRecordFactory::ParseNumber(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(SessionRecordFactoryTest, CreationMessagesFillTheirFields) {
    const auto code = SessionRecordFactory::MakeCreated(
        {MSG_CODE_CREATED, 1, 0, "2026-12-12 09:30:00", "IGNORED", "5"});
    EXPECT_EQ(code->Id(), 1);
    EXPECT_EQ(code->CreatedText(), "12-12 09:30:00");
    EXPECT_TRUE(code->AccessCode().empty());  // a 732 record has an empty column 0
    EXPECT_EQ(code->Number(), 0);

    const auto added =
        SessionRecordFactory::MakeCreated({MSG_SESSION_ADDED, 2, 3, "short", "CODE", "0042"});
    EXPECT_EQ(added->AccessCode(), "CODE");
    EXPECT_EQ(added->Number(), 42);
    EXPECT_EQ(added->State(), 3);
    EXPECT_EQ(added->CreatedText(), "short");
}

TEST(SessionRecordFactoryTest, StatusCarrierTakesWhatItsStateCarries) {
    const OnlineBlock block{"i1", "i2", "i3", "online since"};
    // State 1 takes the viewer arguments and the block's texts and drops the expiry text. State 3
    // takes the expiry text, and its block is passed as null.
    const auto online =
        SessionRecordFactory::MakeStatusCarrier({9, 1, "-v", "exp", "peer"}, &block);
    EXPECT_EQ(online->Id(), 9);
    EXPECT_EQ(online->State(), 1);
    EXPECT_EQ(online->ViewerArgs(), "-v");
    EXPECT_EQ(online->Info3(), "i3");
    EXPECT_EQ(online->OnlineText(), "online since");
    EXPECT_TRUE(online->ExpiredText().empty());
    EXPECT_EQ(online->PeerText(), "peer");

    const auto expired =
        SessionRecordFactory::MakeStatusCarrier({9, 3, "-v", "exp", "peer"}, nullptr);
    EXPECT_EQ(expired->ExpiredText(), "exp");
    EXPECT_TRUE(expired->ViewerArgs().empty());
    EXPECT_TRUE(expired->OnlineText().empty());

    const auto negative =
        SessionRecordFactory::MakeStatusCarrier({9, -2, "-v", "exp", "p"}, nullptr);
    EXPECT_EQ(negative->State(), -2);
    EXPECT_TRUE(negative->ExpiredText().empty());
}

}  // namespace
