// The record of connection attempts, as the user and the log see it: which
// way was tried, how far it got and why it failed, and never a secret.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/LogFile.h"
#include "protocol/CSessionClient.h"
#include "protocol/ConnectionJournal.h"
#include "support/LoopbackServer.h"
#include "support/ProxyServers.h"
#include "support/RecordingConsole.h"
#include "support/ScratchFolder.h"
#include "tools/relay/RelayLog.h"
#include "tools/relay/RelayServer.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Reads the whole file as one string, so substring checks can cover the log as written to disk.
std::string Contents(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sets a variable for as long as it lives; no thread of the test runs meanwhile
// but the client's own, which reads the variable.
class ScopedVariable {
public:
    // The final 1 overwrites any existing value.
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        ::setenv(name, value.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    }
    // Sets the variable to an empty value on destruction rather than removing it.
    ~ScopedVariable() { ::setenv(name_, "", 1); }  // NOLINT(concurrency-mt-unsafe)
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
};

class ConnectionJournalTest : public ::testing::Test {
protected:
    ScratchFolder folder_;
    std::filesystem::path logPath_ = folder_.Path() / "state" / "tandemio" / "console.log";
    // Declared after logPath_ because it is built from it, and members are initialised in
    // declaration order.
    ConnectionJournal journal_{std::make_unique<LogFile>(logPath_)};
    RecordingExit exit_;
    CSessionClient client_{exit_};
};

TEST_F(ConnectionJournalTest, ProxyThatRefusesTheCredentialsIsNamedWithItsAnswerButNoSecret) {
    std::string whyNot;
    // The proxy accepts only these credentials. Where it cannot be started, the test is skipped
    // with the reason.
    const auto proxy = testsupport::ProxyServer::StartTinyproxy("alice", "Right-Pa55", &whyNot);
    if (!proxy) {
        GTEST_SKIP() << whyNot;
    }
    // Nothing listens at the relay's address: the direct way fails too.
    const std::uint16_t relayPort = testsupport::UnusedLoopbackPort();
    const std::string proxyText = proxy->Host() + ":" + std::to_string(proxy->Port());
    // The client finds the proxy through this variable. The password in it is deliberately the
    // wrong one.
    const ScopedVariable variable("http_proxy", "http://alice:Wr0ng-S3cret@" + proxyText);
    // A temporary file catches what the journal prints, so it can be compared with the log
    // afterwards.
    std::FILE* mirror = std::tmpfile();
    journal_.SetMirror(mirror);
    client_.SetJournal(&journal_);
    client_.SetServerOverride("127.0.0.1", relayPort);
    client_.SetCredentials("supporter", "Sign-In-Pa55", "");

    ASSERT_FALSE(client_.Connect());
    // Both the proxy route and the direct route fail, which is reported as Unreachable and not as
    // a proxy refusal.
    EXPECT_EQ(client_.LastFailure(), StepFailure::Unreachable);
    const std::string log = Contents(logPath_);
    EXPECT_THAT(log, HasSubstr("connecting to 127.0.0.1:" + std::to_string(relayPort)));
    EXPECT_THAT(log, HasSubstr("HTTP proxy " + proxyText +
                               " with credentials: proxy handshake failed after "));
    EXPECT_THAT(log, HasSubstr("error 20005 (the proxy refused the credentials)"));
    EXPECT_THAT(log, HasSubstr("the proxy answered \"HTTP/1.0 401"));
    EXPECT_THAT(log, HasSubstr("direct to 127.0.0.1:" + std::to_string(relayPort) +
                               ": TCP connect failed after "));
    EXPECT_THAT(log, HasSubstr("Connection refused"));
    EXPECT_THAT(log, HasSubstr("result: connect failed: no way to the relay server stood"));
    // Neither password, the proxy's user name nor the sign-in password may appear anywhere in the
    // log.
    for (const char* secret : {"Wr0ng-S3cret", "Right-Pa55", "Sign-In-Pa55", "alice"}) {
        EXPECT_THAT(log, Not(HasSubstr(secret)));
    }
    struct stat info {};
    ASSERT_EQ(::stat(logPath_.c_str(), &info), 0);
    // The log file must be readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 07777, 0600U);

    // The same entry is kept in memory, shown as the failure's details, and
    // printed on the mirror.
    ASSERT_EQ(journal_.Entries().size(), 1U);
    // One attempt gives one journal entry. That entry, the log file and the last attempt's
    // formatted text must be identical.
    EXPECT_EQ(journal_.Entries()[0], log);
    EXPECT_EQ(client_.LastAttempt().Format(), log);
    // The journal wrote at the end of the file, so reading starts back at its beginning.
    std::rewind(mirror);
    std::string mirrored;
    for (int c = std::fgetc(mirror); c != EOF; c = std::fgetc(mirror)) {
        mirrored += static_cast<char>(c);
    }
    static_cast<void>(std::fclose(mirror));
    EXPECT_EQ(mirrored, log);
}

TEST_F(ConnectionJournalTest, SignInIsRecordedStepByStepWithoutCredentialsOrWhatTheRelaySent) {
    RelayConfig config;
    std::string error;
    // Gives the relay one account with a token, a confirmed id, account text and a category, all
    // of which the log must leave out.
    ASSERT_TRUE(ParseRelayConfig(R"({"accounts": [
        {"id": "sup", "password": "Pa55-w0rd", "token": "TOKEN-XYZ", "confirmedId": "Sup",
         "accountText": "Private desk text", "categories": [{"id": 4, "name": "Secret-Category"}]}]})",
                                 config, error))
        << error;
    RelayLog relayLog;
    relayLog.SetQuiet(true);
    RelayServer relay(config, relayLog);
    RelayOptions options;
    // Port 0 lets the system pick a free port, which relay.Port() reports afterwards.
    options.port = 0;
    ASSERT_TRUE(relay.Start(options, error)) << error;
    RecordingConsole console;
    client_.SetJournal(&journal_);
    client_.SetServerOverride("127.0.0.1", relay.Port());
    client_.SetConsole(&console);

    // Three attempts on one client, closed after each: password, token alone, then a wrong
    // password.
    for (const auto& [id, password, token] :
         {std::tuple{"sup", "Pa55-w0rd", ""}, std::tuple{"", "", "TOKEN-XYZ"},
          std::tuple{"sup", "Wrong-Pa55", ""}}) {
        client_.SetCredentials(id, password, token);
        const bool signedIn = client_.Connect() && client_.CheckVersion() && client_.SignIn();
        // Only the attempt with the wrong password should fail.
        EXPECT_EQ(signedIn, std::string(password) != "Wrong-Pa55");
        client_.Close();
    }
    // LastFailure reflects only the last attempt, the refused one.
    EXPECT_EQ(client_.LastFailure(), StepFailure::Refused);
    const std::string log = Contents(logPath_);
    // The attempts, and a note for the end of each connection that signed in.
    std::vector<std::string> entries;
    std::vector<std::string> notes;
    for (const std::string& entry : journal_.Entries()) {
        (entry.find("ended after sign-in: ") != std::string::npos ? notes : entries)
            .push_back(entry);
    }
    ASSERT_EQ(entries.size(), 3U);
    // Two notes, one for each connection that signed in and was then closed.
    EXPECT_EQ(notes.size(), 2U);
    for (const std::string& note : notes) {
        EXPECT_THAT(note, HasSubstr("connection to 127.0.0.1:")) << note;
    }
    const std::string port = std::to_string(relay.Port());
    for (const std::string& entry : entries) {
        EXPECT_THAT(entry, HasSubstr("direct to 127.0.0.1:" + port + ": connected in "));
        EXPECT_THAT(entry, HasSubstr("key exchange: done in "));
        EXPECT_THAT(entry, HasSubstr("version check: done in "));
        // Each entry kept in memory must also appear verbatim in the log file.
        EXPECT_THAT(log, HasSubstr(entry));
    }
    EXPECT_THAT(entries[0], HasSubstr("sign-in: done in "));
    EXPECT_THAT(entries[0], HasSubstr("result: signed in"));
    EXPECT_THAT(entries[2], HasSubstr("sign-in: refused by the relay server (reply code "));
    EXPECT_THAT(entries[2], HasSubstr("result: sign-in failed: refused by the relay server"));
    for (const char* secret :
         {"Pa55-w0rd", "Wrong-Pa55", "TOKEN-XYZ", "Private desk text", "Secret-Category", "sup"}) {
        EXPECT_THAT(log, Not(HasSubstr(secret)));
    }
    relay.Stop();
}

}  // namespace
