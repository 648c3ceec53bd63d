// The development relay end to end on loopback, with the console's own
// session client and receive thread as the console.

#include <gtest/gtest.h>

#include "RelayTestSupport.h"
#include "session/CSessionRecord.h"
#include "tools/relay/OperatorCommands.h"

namespace {

using namespace relaytest;

// Adds nothing to RelayFixture. Connect, RelaySide and server_ all come from that fixture.
class RelayEndToEndTest : public RelayFixture {};

TEST_F(RelayEndToEndTest, PasswordSignInGivesAccountCategoriesAndInitialEntries) {
    Console& console = Connect("alice", "pw1");
    ASSERT_TRUE(console.signedIn);
    // The client reports the account's confirmed ID, not the lowercase ID that was typed at
    // sign-in.
    EXPECT_EQ(console.client.GetSupporterId(), "Alice")
        << "the confirmed ID replaces the typed one";
    EXPECT_EQ(console.client.NamedSessionMode(), 1);
    EXPECT_EQ(console.client.GetAccountText(), "Alice's desk");
    // Categories keep their configured order: index 0 is the first one, and a name lookup returns
    // the category's configured id.
    ASSERT_EQ(console.client.CategoryCount(), 2);
    EXPECT_EQ(console.client.GetCategoryName(0), "Hardware");
    EXPECT_EQ(console.client.FindCategoryId("Software"), 2);

    const auto added = console.WaitForAdd();
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(added->record->AccessCode(), "111111");
    // a is the call's first extra value. For this named-session add it is -1, unlike the 1 that a
    // MSG_SESSION_ADDED carries in OperatorCommandsReachTheConsole.
    EXPECT_EQ(added->a, -1) << "a named-session record carries no delivered flag";
    const std::int32_t id = added->record->Id();
    const auto tag = console.WaitForCall([](const Call& call) { return call.what == "tag"; });
    ASSERT_TRUE(tag.has_value());
    EXPECT_EQ(tag->a, id);
    // The relay's simulation tags each entry with kServerTagBase plus the entry id; entry 5, for
    // example, gets kServerTagBase + 5.
    EXPECT_EQ(tag->b, CustomerSimulation::kServerTagBase + id);
}

TEST_F(RelayEndToEndTest, TokenSignIn) {
    // With an empty ID and password, the token alone signs in, and the client then takes the
    // account's confirmed ID.
    Console& byToken = Connect("", "", "TOKEN-A");
    ASSERT_TRUE(byToken.signedIn);
    EXPECT_EQ(byToken.client.GetSupporterId(), "Alice");

    // An account that confirms no ID: the console keeps the token as its ID.
    Console& tokenOnly = Connect("someone", "x", "ONLY-TOKEN");
    ASSERT_TRUE(tokenOnly.signedIn);
    // This account confirms no ID, so the typed ID "someone" is dropped and the token is used as
    // the ID.
    EXPECT_EQ(tokenOnly.client.GetSupporterId(), "ONLY-TOKEN");
}

// Each of two accounts signs in twice. A prompt that agrees lets sign-in finish, and one that
// declines stops it; both prompts must be asked exactly once.
TEST_F(RelayEndToEndTest, ConfirmationKindsAreAskedAndAnswered) {
    for (const char* id : {"carol", "dave"}) {
        const auto yes = std::make_shared<AnsweringPrompt>(true);
        // id is wrapped in std::string before comparing, because comparing a char pointer with a
        // literal compares addresses, not text.
        Console& confirmed = Connect(id, id == std::string("carol") ? "pw3" : "pw4", {}, yes);
        EXPECT_TRUE(confirmed.signedIn) << id;
        EXPECT_EQ(yes->asked.load(), 1) << id;

        const auto no = std::make_shared<AnsweringPrompt>(false);
        Console& declined = Connect(id, id == std::string("carol") ? "pw3" : "pw4", {}, no);
        EXPECT_FALSE(declined.signedIn) << id;
        EXPECT_EQ(no->asked.load(), 1) << id;
    }
}

TEST_F(RelayEndToEndTest, WrongCredentialsAreRefused) {
    const struct {
        const char* id;
        const char* password;
        const char* token;
    } cases[] = {{"alice", "wrong", ""},
                 {"ALICE", "pw1", ""},
                 {"nobody", "pw1", ""},
                 {"", "", "NO-SUCH-TOKEN"},
                 {"", "", "token-a"}};
    // The cases are a wrong password, an ID that differs only in case, an unknown ID, an unknown
    // token and a token that differs only in case. Each must fail to sign in.
    for (const auto& c : cases) {
        Console& console = Connect(c.id, c.password, c.token);
        EXPECT_FALSE(console.signedIn) << c.id << "/" << c.password << "/" << c.token;
    }
    // The relay goes on serving.
    EXPECT_TRUE(Connect("alice", "pw1").signedIn);
}

TEST_F(RelayEndToEndTest, NewCodeGoesOnlineThenOfflineThenExpired) {
    Console& console = Connect("bob", "pw2");
    ASSERT_TRUE(console.signedIn);
    ASSERT_TRUE(console.client.RequestNewCode());

    // bob's new codes are announced as MSG_CODE_CREATED: shown by id.
    const auto added = console.WaitForAdd();
    ASSERT_TRUE(added.has_value());
    const std::int32_t id = added->record->Id();
    // This account announces a new code with an empty access code in the record. The code is shown
    // through a separate "code" call for the same id.
    EXPECT_EQ(added->record->AccessCode(), "");
    const auto shown = console.WaitForCall([](const Call& call) { return call.what == "code"; });
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->a, id);

    // The simulated customer fills the Online block with texts built from the entry id; for id 4,
    // the viewer arguments are "-s 4".
    const auto online = console.WaitForStatus(id, CSessionRecord::Online);
    ASSERT_TRUE(online.has_value());
    EXPECT_EQ(online->record->Info1(), "Ada " + std::to_string(id));
    EXPECT_EQ(online->record->Info2(), "ada@example.com");
    EXPECT_EQ(online->record->ViewerArgs(), "-s " + std::to_string(id));
    EXPECT_EQ(online->record->OnlineText(), "on " + std::to_string(id));
    EXPECT_EQ(online->record->PeerText(), "peer");
    // After Online the new code goes Offline and then Expired, and the Expired status carries a
    // non-empty text.
    EXPECT_TRUE(console.WaitForStatus(id, CSessionRecord::Offline).has_value());
    const auto expired = console.WaitForStatus(id, CSessionRecord::Expired);
    ASSERT_TRUE(expired.has_value());
    EXPECT_FALSE(expired->record->ExpiredText().empty());
}

TEST_F(RelayEndToEndTest, NamedSessionGoesOnlineAndConnectsWhenTheViewerStarts) {
    Console& console = Connect("alice", "pw1");
    ASSERT_TRUE(console.signedIn);
    ASSERT_TRUE(console.WaitForAdd().has_value());  // the initial entry
    // Counting the calls before the request lets WaitForAdd skip the initial entry's add and wait
    // only for the new one.
    const std::size_t before = console.events.Calls().size();
    ASSERT_TRUE(console.client.CreateNamedSession("Smith"));

    const auto added = console.WaitForAdd(before);
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(added->record->AccessCode(), "Smith");
    const std::int32_t id = added->record->Id();
    ASSERT_TRUE(console.WaitForStatus(id, CSessionRecord::Online).has_value());

    // Reporting that the viewer started moves the named entry from Online to Connected.
    ASSERT_TRUE(console.client.ReportViewerStarted(id));
    EXPECT_TRUE(console.WaitForStatus(id, CSessionRecord::Connected).has_value());
}

TEST_F(RelayEndToEndTest, DetailsReachTheRelayWhole) {
    Console& console = Connect("alice", "pw1");
    ASSERT_TRUE(console.signedIn);
    const auto added = console.WaitForAdd();
    ASSERT_TRUE(added.has_value());

    // A fresh record holds only the fields being sent. It uses the entry's id, so the relay files
    // the details under that id.
    CSessionRecord record;
    record.SetId(added->record->Id());
    record.SetServerTag(77);
    record.SetInfo1("Edited name");
    record.SetCategory("Software");
    record.SetChoice(2);
    const std::string memo(3000, 'm');  // above the channel's buffer size
    record.SetMemo(memo);
    // The record is sent by the console's client, and the test then checks what the relay side
    // received.
    ASSERT_TRUE(console.client.SendDetails(record));

    const auto relaySide = RelaySide("Alice");
    ASSERT_NE(relaySide, nullptr);
    // LastDetails returns nothing until details for that id have arrived, so the wait polls until
    // they do.
    std::optional<ConsoleConnection::DetailsView> details;
    ASSERT_TRUE(WaitUntil([&] {
        details = relaySide->LastDetails(record.Id());
        return details.has_value();
    }));
    EXPECT_EQ(details->details.serverTag, 77);
    EXPECT_EQ(details->details.info1, "Edited name");
    // The category was sent by name and arrives as its configured id: 2 for "Software".
    EXPECT_EQ(details->details.categoryId, 2);
    EXPECT_EQ(details->details.choice, 2);
    // The 3000-byte memo arrives whole, although it is larger than the channel's buffer.
    EXPECT_EQ(details->memo, memo);
}

TEST_F(RelayEndToEndTest, TextsTravelInTheCodePageAndAreUtf8AtBothEnds) {
    Console& console = Connect("alice", "pw1");
    ASSERT_TRUE(console.signedIn);
    ASSERT_TRUE(console.WaitForAdd().has_value());
    const auto relaySide = RelaySide("Alice");
    ASSERT_NE(relaySide, nullptr);
    OperatorCommands commands(*server_);
    // The console number is the relay's own numbering of the connection, taken from its relay-side
    // object. It is not an entry id.
    const std::string console1 = std::to_string(relaySide->Number());

    // The operator's UTF-8 reaches the console as the same text.
    const std::size_t before = console.events.Calls().size();
    EXPECT_EQ(commands.Execute("add " + console1 + " named Jürgen").rfind("ok", 0), 0U);
    const auto added = console.WaitForAdd(before);
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(added->record->AccessCode(), "Jürgen");
    EXPECT_NE(commands.Execute("list").find(" named Jürgen "), std::string::npos);
    // The operator command refuses a character outside WINDOWS-1252 with the same wording the
    // configuration loader uses.
    EXPECT_EQ(commands.Execute("add " + console1 + " named Ωmega"),
              "error: \"Ω\" is not in the code page WINDOWS-1252\n");

    // The longest memo the console sends, of characters that take two bytes
    // in UTF-8, reaches the relay whole and leaves the connection standing.
    CSessionRecord record;
    record.SetId(added->record->Id());
    record.SetInfo1("Jürgen Müller");
    std::string memo;
    // The memo is kMaxMemoLength copies of "ü". Each is two bytes in UTF-8 but one in
    // WINDOWS-1252, so the memo fits the wire limit while its UTF-8 form is twice as long.
    for (int i = 0; i < DetailsHeader::kMaxMemoLength; ++i) {
        memo += "ü";
    }
    record.SetMemo(memo);
    ASSERT_TRUE(console.client.SendDetails(record));
    std::optional<ConsoleConnection::DetailsView> details;
    ASSERT_TRUE(WaitUntil([&] {
        details = relaySide->LastDetails(record.Id());
        return details.has_value();
    }));
    EXPECT_EQ(details->details.info1, "Jürgen Müller");
    EXPECT_EQ(details->memo, memo);
    // The connection is still in the Running phase, so the relay did not drop it over the memo's
    // length.
    EXPECT_EQ(relaySide->CurrentPhase(), ConsoleConnection::Phase::Running);
}

TEST_F(RelayEndToEndTest, OperatorCommandsReachTheConsole) {
    Console& console = Connect("alice", "pw1");
    ASSERT_TRUE(console.signedIn);
    const auto initial = console.WaitForAdd();
    ASSERT_TRUE(initial.has_value());
    const std::int32_t id = initial->record->Id();
    const int number = RelaySide("Alice")->Number();
    OperatorCommands commands(*server_);

    const std::string list = commands.Execute("list");
    EXPECT_NE(list.find("console " + std::to_string(number) + " running as \"Alice\""),
              std::string::npos)
        << list;
    EXPECT_NE(list.find("entry " + std::to_string(id) + " named 111111 Offline"), std::string::npos)
        << list;

    // The lowercase state name "expired" is accepted by the operator command.
    EXPECT_EQ(commands.Execute("status " + std::to_string(id) + " expired").rfind("ok", 0), 0U);
    const auto expired = console.WaitForStatus(id, CSessionRecord::Expired);
    ASSERT_TRUE(expired.has_value());
    EXPECT_FALSE(expired->record->ExpiredText().empty());

    // Tags may be negative. The "tag" call carries the entry id as a and the new tag as b.
    EXPECT_EQ(commands.Execute("tag " + std::to_string(id) + " -9").rfind("ok", 0), 0U);
    EXPECT_TRUE(console
                    .WaitForCall([&](const Call& call) {
                        return call.what == "tag" && call.a == id && call.b == -9;
                    })
                    .has_value());

    // Each notice is looked for from the call count taken just before it is sent, so an earlier
    // notice cannot satisfy the wait for a later one.
    for (const char* notice : {"notice 1", "notice 2", "notice 3"}) {
        const std::size_t before = console.events.Calls().size();
        EXPECT_EQ(commands.Execute(std::string(notice) + " " + std::to_string(number)),
                  std::string("ok: ") + notice + " sent to 1 console(s)\n");
        EXPECT_TRUE(
            console.WaitForCall([](const Call& call) { return call.what == "notice"; }, before)
                .has_value())
            << notice;
    }

    const std::size_t before = console.events.Calls().size();
    const std::string reply = commands.Execute("add " + std::to_string(number) + " added 987");
    ASSERT_EQ(reply.rfind("ok: entry ", 0), 0U) << reply;
    const auto added = console.WaitForAdd(before);
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(added->record->AccessCode(), "987");
    // An entry added by the operator as "added" arrives with the delivered flag set to 1.
    EXPECT_EQ(added->a, 1) << "MSG_SESSION_ADDED carries the delivered flag";

    // The forced exit: the console commits, hides, tells, and ends with 0.
    EXPECT_EQ(commands.Execute("exit"), "ok: forced exit sent to 1 console(s)\n");
    ASSERT_TRUE(WaitUntil([&] { return console.exit.Ended(); }));
    EXPECT_EQ(console.exit.Status(), 0);
    const auto calls = console.events.Calls();
    ASSERT_GE(calls.size(), 3U);
    // The last three calls, in order, are commit, hide and notice, so nothing else reaches the
    // console after the forced exit's notice.
    EXPECT_EQ(calls[calls.size() - 3].what, "commit");
    EXPECT_EQ(calls[calls.size() - 2].what, "hide");
    EXPECT_EQ(calls.back().what, "notice");
}

TEST_F(RelayEndToEndTest, OperatorEventsGoOnlyToTheChosenConsole) {
    Console& first = Connect("alice", "pw1");
    Console& second = Connect("bob", "pw2");
    ASSERT_TRUE(first.signedIn && second.signedIn);
    OperatorCommands commands(*server_);
    const int secondNumber = RelaySide("bob")->Number();
    // Recorded before the targeted notice, so the later wait covers everything the first console
    // receives from then on.
    const std::size_t firstBefore = first.events.Calls().size();
    ASSERT_EQ(commands.Execute("notice 3 " + std::to_string(secondNumber)).rfind("ok", 0), 0U);
    EXPECT_TRUE(second.WaitForCall([](const Call& call) { return call.what == "notice"; }));

    // A later broadcast reaches the first console; the earlier notice did not.
    ASSERT_EQ(commands.Execute("notice 1 all"), "ok: notice 1 sent to 2 console(s)\n");
    ASSERT_TRUE(
        first.WaitForCall([](const Call& call) { return call.what == "notice"; }, firstBefore));
    const auto calls = first.events.Calls();
    // The whole call list of the first console holds exactly one notice: the broadcast arrived,
    // and the notice aimed at the second console did not.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const Call& call) { return call.what == "notice"; }),
              1);
}

}  // namespace
