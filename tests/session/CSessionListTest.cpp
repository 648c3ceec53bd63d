#include <gtest/gtest.h>

#include "session/CSessionList.h"

namespace {

std::unique_ptr<CSessionRecord> Make(std::int32_t id, const std::string& code) {
    auto record = std::make_unique<CSessionRecord>();
    record->SetId(id);
    record->SetAccessCode(code);
    return record;
}

TEST(CSessionListTest, NewRecordIsEmpty) {
    const CSessionRecord record;
    EXPECT_TRUE(record.AccessCode().empty());
    EXPECT_TRUE(record.Memo().empty());
    EXPECT_EQ(record.State(), 0);
    EXPECT_EQ(record.Id(), 0);
    EXPECT_EQ(record.ServerTag(), 0);
    EXPECT_EQ(record.Choice(), 0);
    EXPECT_EQ(record.Number(), 0);
    EXPECT_EQ(record.Next(), nullptr);
}

TEST(CSessionListTest, StatusTextsAreFixedPerState) {
    EXPECT_STREQ(CSessionRecord::StatusText(0), "Offline");
    EXPECT_STREQ(CSessionRecord::StatusText(1), "Online");
    EXPECT_STREQ(CSessionRecord::StatusText(2), "Connected");
    EXPECT_STREQ(CSessionRecord::StatusText(3), "Expired");
    EXPECT_STREQ(CSessionRecord::StatusText(4), "");
    EXPECT_STREQ(CSessionRecord::StatusText(-1), "");
}

TEST(CSessionListTest, AppendAndRemoveKeepHeadTailAndCount) {
    CSessionList list;
    EXPECT_TRUE(list.IsEmpty());
    list.Append(Make(1, "A"));
    EXPECT_EQ(list.Head(), list.Tail());
    EXPECT_EQ(list.Count(), 1U);
    EXPECT_TRUE(list.Remove(list.Head()));
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.Head(), nullptr);
    EXPECT_EQ(list.Tail(), nullptr);

    list.Append(Make(1, "A"));
    list.Append(Make(2, "B"));
    list.Append(Make(3, "C"));
    CSessionRecord* middle = list.FindById(2);
    ASSERT_NE(middle, nullptr);
    EXPECT_TRUE(list.Remove(list.Tail()));
    EXPECT_EQ(list.Tail(), middle);
    EXPECT_EQ(middle->Next(), nullptr);
    EXPECT_EQ(list.Count(), 2U);
    EXPECT_TRUE(list.Remove(list.Head()));
    EXPECT_EQ(list.Head(), middle);
    EXPECT_EQ(list.Tail(), middle);
}

TEST(CSessionListTest, RemovingARecordOfNoListChangesNothing) {
    CSessionList list;
    const CSessionRecord stranger;
    EXPECT_FALSE(list.Remove(&stranger));
    list.Append(Make(1, "A"));
    list.Append(Make(2, "B"));
    EXPECT_FALSE(list.Remove(&stranger));
    EXPECT_FALSE(list.Remove(nullptr));
    EXPECT_EQ(list.Count(), 2U);
    EXPECT_EQ(list.Head()->Next(), list.Tail());
}

TEST(CSessionListTest, LookupsFindTheOldestMatchExactly) {
    CSessionList list;
    list.Append(Make(1, ""));  // made from a 732: no code
    list.Append(Make(2, "SHARED"));
    list.Append(Make(3, "SHARED"));
    list.Append(Make(4, "Mixed"));
    EXPECT_EQ(list.FindByCode("SHARED")->Id(), 2);
    EXPECT_EQ(list.FindByCode("")->Id(), 1);
    EXPECT_EQ(list.FindByCode("mixed"), nullptr);  // case-sensitive
    EXPECT_EQ(list.FindByCode("SHARE"), nullptr);  // the whole code
    EXPECT_EQ(list.FindById(4)->AccessCode(), "Mixed");
    EXPECT_EQ(list.FindById(99), nullptr);
}

TEST(CSessionListTest, LongListsAreReleasedWithoutRecursion) {
    auto list = std::make_unique<CSessionList>();
    for (int i = 0; i < 200000; ++i) {
        list->Append(Make(i, std::to_string(i)));
    }
    EXPECT_EQ(list->Count(), 200000U);
    EXPECT_EQ(list->FindByCode("199999")->Id(), 199999);
    list.reset();  // ASan reports a leak, and a recursive release would overflow the stack
}

}  // namespace
