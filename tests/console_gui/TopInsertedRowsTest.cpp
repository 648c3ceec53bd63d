// The rows of a list that takes new rows on top, found without a walk,
// checked against the walk itself over a long random run.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "console/TopInsertedRows.h"

namespace {

// What a walk from the top finds.
int WalkRowOf(const std::vector<std::int32_t>& rows, std::int32_t id) {
    const auto found = std::find(rows.begin(), rows.end(), id);
    return found == rows.end() ? -1 : static_cast<int>(found - rows.begin());
}

TEST(TopInsertedRowsTest, RowsMatchAWalkThroughInsertionsAndRemovalsWithSharedIds) {
    TopInsertedRows index;
    std::vector<std::int32_t> rows;  // top first
    EXPECT_EQ(index.RowOf(1), -1);
    EXPECT_FALSE(index.Remove(1));

    std::mt19937 random(15);
    // Few distinct ids, so many rows share one; growth past several sizes.
    std::uniform_int_distribution<std::int32_t> ids(-50, 400);
    for (int step = 0; step < 6000; ++step) {
        const std::int32_t id = ids(random);
        if (random() % 3 != 0) {
            index.InsertTop(id);
            rows.insert(rows.begin(), id);
        } else {
            const bool listed = WalkRowOf(rows, id) != -1;
            EXPECT_EQ(index.Remove(id), listed) << step;
            if (listed) {
                rows.erase(rows.begin() + WalkRowOf(rows, id));
            }
        }
        if (step % 97 == 0) {
            ASSERT_EQ(index.Count(), static_cast<int>(rows.size()));
            for (std::int32_t probe = -50; probe <= 400; ++probe) {
                ASSERT_EQ(index.RowOf(probe), WalkRowOf(rows, probe)) << step << " " << probe;
            }
        }
    }
}

}  // namespace
