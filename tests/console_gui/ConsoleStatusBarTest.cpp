// The console's status bar after a real sign-in on loopback: who, where and
// how, the connection's state, and the waiting count as the list keeps it.

#include <QString>
#include <memory>
#include <string>

#include "console/ConsoleStatusBar.h"
#include "session/CSessionRecord.h"
#include "tests/console_gui/ConsoleFixture.h"

namespace {

// Builds a bare record with only its id and state set; the list takes ownership of it through
// Append.
std::unique_ptr<CSessionRecord> Entry(std::int32_t id, std::int32_t state) {
    auto record = std::make_unique<CSessionRecord>();
    record->SetId(id);
    record->SetState(state);
    return record;
}

class ConsoleStatusBarTest : public ConsoleFixture {};

TEST_F(ConsoleStatusBarTest, ShowsWhoWhereHowTheStateAndTheWaitingCount) {
    Start(0);
    ConsoleStatusBar& bar = console_->StatusBar();
    // The expected text is built from the relay's own port, so the check does not depend on a
    // fixed port.
    EXPECT_EQ(bar.SignedInText().toStdString(),
              "Signed in as sup to 127.0.0.1:" + std::to_string(relay_->Port()) + ", direct");
    EXPECT_EQ(bar.StateText(), QStringLiteral("Connected"));
    EXPECT_EQ(bar.WaitingText(), QStringLiteral("0 waiting"));

    // Online counts as waiting until the customer is Connected.
    list_.Append(Entry(1, CSessionRecord::Offline));
    // Record 1 is Offline and record 2 is Online, so only record 2 counts and the bar shows 1
    // waiting.
    list_.Append(Entry(2, CSessionRecord::Online));
    EXPECT_EQ(bar.WaitingText(), QStringLiteral("1 waiting"));
    // The state is changed on the record the list already holds, without appending again, and the
    // count still follows: both are Online now, so 2 waiting.
    list_.FindById(1)->SetState(CSessionRecord::Online);
    EXPECT_EQ(bar.WaitingText(), QStringLiteral("2 waiting"));
    // Record 2 is Connected and record 1 is Online, so the count is back to 1.
    list_.FindById(2)->SetState(CSessionRecord::Connected);
    EXPECT_EQ(bar.WaitingText(), QStringLiteral("1 waiting"));

    // Each row gives a state, a seconds value and the text it must produce. The seconds matter
    // only for Reconnecting: 4 reads "in 4 s" and 0 reads "now".
    const struct {
        ConsoleStatusBar::State state;
        int seconds;
        const char* expected;
    } states[] = {
        {ConsoleStatusBar::State::Reconnecting, 4, "Reconnecting in 4 s"},
        {ConsoleStatusBar::State::Reconnecting, 0, "Reconnecting now"},
        {ConsoleStatusBar::State::SignedOut, 0, "Signed out"},
        {ConsoleStatusBar::State::Connected, 0, "Connected"},
    };
    // The rows run in order on the same bar, and each SetState replaces the text left by the one
    // before it.
    for (const auto& row : states) {
        bar.SetState(row.state, row.seconds);
        EXPECT_EQ(bar.StateText().toStdString(), row.expected);
    }
}

}  // namespace
