/*
 * Tests a linked list that takes ownership of session records through Append, keeps head, tail and
 * count, and answers lookups by id and by access code, plus counts per state. Lookups return the
 * oldest matching record, and they still do after a listed record's id, code or state changes
 * through its own setters. An observer is told the Online count each time it changes. A seeded
 * random run checks every lookup against a walk from the head, and a very long list checks
 * release.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "session/CSessionList.h"

namespace {

// Builds an unlisted record with only id and code set; every other field keeps the zero default
// that NewRecordIsEmpty checks.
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

// Only states 0 to 3 have names; any value outside that range, above or below, gives an empty
// string.
TEST(CSessionListTest, StatusTextsAreFixedPerState) {
    EXPECT_STREQ(CSessionRecord::StatusText(0), "Offline");
    EXPECT_STREQ(CSessionRecord::StatusText(1), "Online");
    EXPECT_STREQ(CSessionRecord::StatusText(2), "Connected");
    EXPECT_STREQ(CSessionRecord::StatusText(3), "Expired");
    EXPECT_STREQ(CSessionRecord::StatusText(4), "");
    EXPECT_STREQ(CSessionRecord::StatusText(-1), "");
}

// With one record, head and tail are the same record, and removing it clears both; with three,
// removing the tail moves the tail back to the middle record and clears that record's Next link.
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

// Remove returns false for null and for a record the list does not hold, on an empty list and a
// full one, and leaves links and count as they were.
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

// With codes repeated, FindByCode returns the earliest appended (id 2, not 3); the empty code is
// an ordinary key, matched by record 1; matching is exact and case-sensitive, so "mixed" and the
// prefix "SHARE" find nothing.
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

// Changing a listed record's keys re-keys the list: id 3 becomes 7 and code C becomes A.
// FindByCode("A") still returns record 1, because the order of appending, not the order of
// changing, decides which match is the oldest.
TEST(CSessionListTest, LookupsFollowIdsAndCodesChangedAfterAppending) {
    CSessionList list;
    list.Append(Make(1, "A"));
    list.Append(Make(2, "B"));
    list.Append(Make(3, "C"));
    CSessionRecord* oldest = list.FindById(1);
    CSessionRecord* newest = list.FindById(3);

    newest->SetId(7);
    newest->SetAccessCode("A");
    EXPECT_EQ(list.FindById(3), nullptr);
    EXPECT_EQ(list.FindById(7), newest);
    EXPECT_EQ(list.FindByCode("C"), nullptr);
    EXPECT_EQ(list.FindByCode("A"), oldest);  // still the oldest of the two

    // The oldest record takes a key a newer one has: it is found first.
    list.FindById(2)->SetAccessCode("Z");
    // Record 1 now shares Z with record 2 and is found first, leaving A to record 3 alone; once
    // record 1 is removed, the lookup for Z falls through to record 2.
    oldest->SetAccessCode("Z");
    EXPECT_EQ(list.FindByCode("Z"), oldest);
    EXPECT_EQ(list.FindByCode("A"), newest);
    EXPECT_TRUE(list.Remove(oldest));
    EXPECT_EQ(list.FindByCode("Z")->Id(), 2);
    EXPECT_EQ(list.FindById(1), nullptr);
}

// A record that is never appended carries an id, a code and a state without touching any list: the
// listed record with id 1 keeps code A, the waiting count stays 0, and the carrier's Sequence
// stays 0.
TEST(CSessionListTest, RecordsOfNoListChangeNothingInOne) {
    CSessionList list;
    list.Append(Make(1, "A"));
    CSessionRecord carrier;  // a status carrier: never appended
    carrier.SetId(1);
    carrier.SetAccessCode("A");
    carrier.SetState(CSessionRecord::Online);
    carrier.SetId(2);
    EXPECT_EQ(list.FindById(1)->AccessCode(), "A");
    EXPECT_EQ(list.FindById(2), nullptr);
    EXPECT_EQ(list.WaitingCount(), 0U);
    EXPECT_EQ(carrier.Sequence(), 0U);
}

TEST(CSessionListTest, CountsPerStateFollowEveryChange) {
    struct : CSessionListObserver {
        void WaitingCountChanged(std::size_t count) override { told.push_back(count); }
        std::vector<std::size_t> told;
    } observer;
    CSessionList list;
    list.SetObserver(&observer);
    // Ids run 1 to 7, taken from the count before each append. States 9 and -1 have no name and
    // fall into no counted state, so CountInState(9) is 0, and the observer hears 1 and then 2 as
    // the two Online records arrive.
    for (const std::int32_t state : {0, 1, 1, 2, 3, 9, -1}) {
        auto record = Make(static_cast<std::int32_t>(list.Count()) + 1, "");
        record->SetState(state);
        list.Append(std::move(record));
    }
    EXPECT_EQ(list.CountInState(CSessionRecord::Offline), 1U);
    EXPECT_EQ(list.WaitingCount(), 2U);
    EXPECT_EQ(list.CountInState(CSessionRecord::Connected), 1U);
    EXPECT_EQ(list.CountInState(CSessionRecord::Expired), 1U);
    EXPECT_EQ(list.CountInState(9), 0U);
    EXPECT_EQ(observer.told, (std::vector<std::size_t>{1, 2}));

    // Each change moves the counts at once: record 2 leaving Online tells 1, record 6 entering
    // Online from 9 tells 2, and record 4 leaving Connected offsets record 2 entering it; removing
    // records 3 and 6 then tells 1 and 0.
    list.FindById(3)->SetState(CSessionRecord::Online);     // no change: nothing told
    list.FindById(2)->SetState(CSessionRecord::Connected);  // the viewer was launched
    list.FindById(6)->SetState(CSessionRecord::Online);     // from an unnamed state
    list.FindById(4)->SetState(-5);                         // to one
    EXPECT_EQ(list.WaitingCount(), 2U);
    EXPECT_EQ(list.CountInState(CSessionRecord::Connected), 1U);
    EXPECT_TRUE(list.Remove(list.FindById(3)));
    EXPECT_TRUE(list.Remove(list.FindById(6)));
    EXPECT_EQ(list.WaitingCount(), 0U);
    EXPECT_EQ(list.CountInState(CSessionRecord::Connected), 1U);
    EXPECT_EQ(observer.told, (std::vector<std::size_t>{1, 2, 1, 2, 1, 0}));
}

// Every lookup agrees with a walk from the head through a long mixed run of
// appends, removals and key changes, with many records sharing keys.
TEST(CSessionListTest, IndexesAgreeWithAWalkThroughMixedChanges) {
    CSessionList list;
    // A fixed seed makes the same 4000 steps, and any failure, repeat on every run.
    std::mt19937 random(15);
    const auto pick = [&random](int below) {
        return static_cast<int>(random() % static_cast<unsigned>(below));
    };
    // code(0) is the empty string, so empty codes are among the keys; with only 40 ids and 30
    // codes, many records share keys.
    const auto code = [](int n) { return n == 0 ? std::string() : "C" + std::to_string(n); };
    // Walks n links from the head; every caller passes a value below Count, so the walk never runs
    // past the tail.
    const auto nth = [&list](int n) {
        CSessionRecord* record = list.Head();
        for (; n > 0; --n) {
            record = record->Next();
        }
        return record;
    };
    for (int step = 0; step < 4000; ++step) {
        // An empty list always appends; otherwise actions 0 and 1 both append, so appends are
        // twice as likely as each of remove, re-id and re-code, and the list tends to grow.
        const int action = list.IsEmpty() ? 0 : pick(5);
        if (action <= 1) {
            auto record = Make(pick(40), code(pick(30)));
            record->SetState(pick(5));
            list.Append(std::move(record));
        } else if (action == 2) {
            EXPECT_TRUE(list.Remove(nth(pick(static_cast<int>(list.Count())))));
        } else if (action == 3) {
            nth(pick(static_cast<int>(list.Count())))->SetId(pick(40));
        } else {
            nth(pick(static_cast<int>(list.Count())))->SetAccessCode(code(pick(30)));
        }
        // Checks only every 50th step (0, 50, 100 and so on) to keep the run short; the list's
        // state carries over between checks.
        if (step % 50 != 0) {
            continue;
        }
        std::map<std::int32_t, const CSessionRecord*> firstById;
        std::map<std::string, const CSessionRecord*> firstByCode;
        std::map<std::int32_t, std::size_t> perState;
        std::size_t count = 0;
        const CSessionRecord* previous = nullptr;
        for (const CSessionRecord* record = list.Head(); record != nullptr;
             record = record->Next()) {
            // emplace keeps the first record walked for each key, which is the oldest, and so the
            // one the list's lookups must return.
            firstById.emplace(record->Id(), record);
            firstByCode.emplace(record->AccessCode(), record);
            ++perState[record->State()];
            ++count;
            previous = record;
        }
        ASSERT_EQ(list.Count(), count);
        ASSERT_EQ(list.Tail(), previous);
        for (int id = 0; id < 40; ++id) {
            const auto walked = firstById.find(id);
            ASSERT_EQ(list.FindById(id), walked == firstById.end() ? nullptr : walked->second)
                << "id " << id << " at step " << step;
        }
        for (int n = 0; n < 30; ++n) {
            const auto walked = firstByCode.find(code(n));
            ASSERT_EQ(list.FindByCode(code(n)),
                      walked == firstByCode.end() ? nullptr : walked->second)
                << "code " << code(n) << " at step " << step;
        }
        // Only the named states 0 to 3 are compared; records given state 4 by pick(5) are counted
        // by the walk but not checked.
        for (std::int32_t state = 0; state < 4; ++state) {
            ASSERT_EQ(list.CountInState(state), perState[state]) << "state " << state;
        }
    }
}

TEST(CSessionListTest, LongListsAreReleasedWithoutRecursion) {
    auto list = std::make_unique<CSessionList>();
    // 200000 appends, each with a distinct id and code; the lookup of "199999" confirms that the
    // last record is found at the far end.
    for (int i = 0; i < 200000; ++i) {
        list->Append(Make(i, std::to_string(i)));
    }
    EXPECT_EQ(list->Count(), 200000U);
    EXPECT_EQ(list->FindByCode("199999")->Id(), 199999);
    list.reset();  // ASan reports a leak, and a recursive release would overflow the stack
}

}  // namespace
