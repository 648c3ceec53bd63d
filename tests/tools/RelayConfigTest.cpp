/*
 * Tests the relay's configuration loader. A valid JSON text is parsed into a RelayConfig, whose
 * accounts are then looked up by ID and password or by token. Each malformed text must be refused
 * with an error that names the JSON path of the fault, and the RelayConfig passed in must be left
 * untouched. Most bad cases are built with WithAccount and run through one value-parameterised
 * suite. Further tests check that text lengths are counted in bytes of the configured code page,
 * and that state names are read either as names in any letter case or as 16-bit numbers.
 */
#include <gtest/gtest.h>

#include <string>

#include "tools/relay/RelayConfig.h"

namespace {

// A small valid configuration that the bad cases below break one way each.
std::string WithAccount(const std::string& account) {
    // The account text is pasted in as raw JSON, so several accounts can be passed as one
    // comma-separated string: WithAccount(R"({"id": "a"}, {"id": "a"})") yields a list of two
    // objects.
    return R"({"accounts": [)" + account + "]}";
}

// The file path comes from the macro RELAY_DEMO_CONFIG. Each ASSERT stops the test at a failed
// precondition, so demo is never dereferenced while null.
TEST(RelayConfigTest, DemoConfigurationLoads) {
    RelayConfig config;
    std::string error;
    ASSERT_TRUE(LoadRelayConfig(RELAY_DEMO_CONFIG, config, error)) << error;
    ASSERT_GE(config.accounts.size(), 2U);
    const RelayAccount* demo = config.FindByPassword("demo", "demo");
    ASSERT_NE(demo, nullptr);
    // Pointer equality proves that the token lookup returns the very account object the password
    // lookup found, not a copy.
    EXPECT_EQ(config.FindByToken(demo->token), demo);
    EXPECT_FALSE(demo->categories.empty());
    EXPECT_FALSE(demo->entries.empty());
    EXPECT_FALSE(config.customers.empty());
}

// Every recognised key appears once in a single parse. The schedule is written only at the top
// level, yet it is read back from the account, so a top-level schedule becomes each account's
// default.
TEST(RelayConfigTest, ReadsEveryAccountField) {
    RelayConfig config;
    std::string error;
    ASSERT_TRUE(ParseRelayConfig(R"({
        "web": {"address": "127.0.0.2", "port": 9090},
        "schedule": {"steps": [{"afterMs": 5, "state": "online"}, {"afterMs": 7, "state": 3}],
                     "repeat": true},
        "accounts": [{"id": "a", "password": "p", "token": "T", "confirmedId": "A",
                      "namedSessionMode": 1, "accountText": "text", "confirm": 727,
                      "newCode": "named", "categories": [{"id": -4, "name": "C"}],
                      "entries": [{"kind": "code", "state": "Expired"}]}]})",
                                 config, error))
        << error;
    EXPECT_EQ(config.webAddress, "127.0.0.2");
    EXPECT_EQ(config.webPort, 9090);
    const RelayAccount& account = config.accounts.at(0);
    EXPECT_EQ(account.confirmedId, "A");
    EXPECT_EQ(account.namedSessionMode, 1);
    // The numeric confirm value 727 is stored as the kind MSG_CONFIRM_B.
    EXPECT_EQ(account.confirmKind, MSG_CONFIRM_B);
    // The string "named" under newCode becomes EntryKind::Named.
    EXPECT_EQ(account.newCodeKind, EntryKind::Named);
    ASSERT_EQ(account.categories.size(), 1U);
    EXPECT_EQ(account.categories[0].id, -4);
    ASSERT_EQ(account.schedule.steps.size(), 2U);  // the default applies to the account
    // The first step's state, written as the name "online", is stored as 1.
    EXPECT_EQ(account.schedule.steps[0].state, 1);
    // afterMs becomes a chrono duration: 7 becomes 7 ms.
    EXPECT_EQ(account.schedule.steps[1].after, std::chrono::milliseconds(7));
    EXPECT_TRUE(account.schedule.repeat);
    ASSERT_EQ(account.entries.size(), 1U);
    EXPECT_EQ(account.entries[0].kind, EntryKind::Code);
    // The entry's state name "Expired" is stored as 3, the same number the StateNames table
    // expects.
    EXPECT_EQ(account.entries[0].state, 3);
    // An entry without its own schedule leaves the optional empty, even though its account has a
    // schedule.
    EXPECT_FALSE(account.entries[0].schedule.has_value());
}

// One refused configuration: a label that is also used for the test name, the JSON text, and a
// substring the error must contain.
struct BadConfig {
    const char* what;
    std::string text;
    const char* errorPart;  // the error must name the place
};

// Names the case in test listings instead of its bytes.
void PrintTo(const BadConfig& c, std::ostream* os) {
    *os << c.what;
}

class RelayConfigRefusesTest : public ::testing::TestWithParam<BadConfig> {};

// The config is pre-seeded with port 1234. It must come back with that port and no accounts, so a
// parse that fails part-way must not write into the caller's object.
TEST_P(RelayConfigRefusesTest, WithAnErrorNamingThePlace) {
    RelayConfig config;
    config.webPort = 1234;
    std::string error;
    EXPECT_FALSE(ParseRelayConfig(GetParam().text, config, error));
    EXPECT_NE(error.find(GetParam().errorPart), std::string::npos) << error;
    EXPECT_EQ(config.webPort, 1234) << "a refused configuration changes nothing";
    EXPECT_TRUE(config.accounts.empty());
}

// Each case breaks one rule. The expected substring starts with the JSON path of the fault; for
// example, accounts[1].id is expected when the second account repeats the first one's ID.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelayConfigRefusesTest,
    ::testing::Values(
        BadConfig{"not JSON", "{\"accounts\": [", "not valid JSON"},
        BadConfig{"a number beyond any range", "{\"accounts\": [], \"web\": 2.2E72488}",
                  "not valid JSON"},
        BadConfig{"no accounts", "{}", "accounts: expected a list"},
        BadConfig{"misspelt key", WithAccount(R"({"id": "a", "pasword": "p"})"),
                  "accounts[0].pasword: unknown key"},
        BadConfig{"ID longer than the console sends",
                  WithAccount(R"({"id": "abcdefghijklm", "password": "p"})"),
                  "accounts[0].id: longer than 12"},
        BadConfig{"account text that would not end in its field",
                  WithAccount(R"({"id": "a", "accountText": ")" + std::string(50, 'x') + "\"}"),
                  "accounts[0].accountText: longer than 49"},
        BadConfig{"confirmation kind not 726 or 727", WithAccount(R"({"id": "a", "confirm": 725})"),
                  "accounts[0].confirm: expected 726, 727"},
        BadConfig{"neither ID nor token", WithAccount(R"({"password": "p"})"),
                  "accounts[0]: needs an id"},
        BadConfig{"the same ID twice", WithAccount(R"({"id": "a"}, {"id": "a"})"),
                  "accounts[1].id: used by an earlier account"},
        BadConfig{"the same token twice", WithAccount(R"({"token": "t"}, {"token": "t"})"),
                  "accounts[1].token: used by an earlier account"},
        BadConfig{"a repeating schedule without time",
                  WithAccount(R"({"id": "a", "schedule": {"steps": [{"afterMs": 0,
                      "state": "Online"}], "repeat": true}})"),
                  "accounts[0].schedule: a repeating schedule needs steps that take time"},
        BadConfig{"an unknown state", WithAccount(R"({"id": "a", "entries": [{"state": "Busy"}]})"),
                  "accounts[0].entries[0].state: expected Offline"},
        BadConfig{"a negative delay",
                  WithAccount(R"({"id": "a", "schedule": {"steps": [{"afterMs": -1,
                      "state": 1}]}})"),
                  "accounts[0].schedule.steps[0].afterMs: must be from 0"},
        BadConfig{"a category name too long",
                  WithAccount(R"({"id": "a", "categories": [{"id": 1, "name": ")" +
                              std::string(50, 'n') + "\"}]}"),
                  "accounts[0].categories[0].name: longer than 49"},
        BadConfig{"viewer arguments that would not end in their field",
                  R"({"customers": [{"viewerArgs": "0123456789abcdef"}], "accounts": []})",
                  "customers[0].viewerArgs: longer than 15"},
        BadConfig{"a port out of range", R"({"web": {"port": 70000}, "accounts": []})",
                  "web.port: must be from 0"},
        BadConfig{"a character the code page has not",
                  R"({"customers": [{"info1": "Ωmega"}], "accounts": []})",
                  "customers[0].info1: \"Ω\" is not in the code page WINDOWS-1252"},
        BadConfig{"a code page of more than one byte a character",
                  R"({"codePage": "UTF-8", "accounts": []})", "codePage: expected"},
        BadConfig{"a text longer in code-page bytes than its field",
                  WithAccount(R"({"id": "ÄÄÄÄÄÄÄÄÄÄÄÄÄ", "password": "p"})"),
                  "accounts[0].id: longer than 12"},
        BadConfig{"text where a number belongs",
                  WithAccount(R"({"id": "a", "namedSessionMode": "1"})"),
                  "accounts[0].namedSessionMode: expected a whole number"}),
    [](const auto& testInfo) {
        // Test names may hold only letters, digits and underscores, so every other character of
        // the label becomes '_'; "not JSON" becomes not_JSON. The cast to unsigned char keeps
        // bytes above 127 within the range isalnum accepts.
        std::string name = testInfo.param.what;
        for (char& c : name) {
            c = std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
        }
        return name;
    });

TEST(RelayConfigTest, TextsAreCountedInBytesOfTheConfiguredCodePage) {
    // Twelve "Ä" are 24 bytes of UTF-8 but twelve on the wire.
    RelayConfig config;
    std::string error;
    ASSERT_TRUE(
        ParseRelayConfig(WithAccount(R"({"id": "ÄÄÄÄÄÄÄÄÄÄÄÄ", "password": "p"})"), config, error))
        << error;
    // With no codePage key the code page is WINDOWS-1252, where "Ä" is one byte. Twelve of them
    // therefore fit the 12-byte ID limit, which the thirteen in the refused case exceed.
    EXPECT_EQ(config.codePage.Name(), "WINDOWS-1252");
    EXPECT_NE(config.FindByPassword("ÄÄÄÄÄÄÄÄÄÄÄÄ", "p"), nullptr);

    // The same config object is reused: this second successful parse switches the code page to
    // CP1251, in which the Cyrillic ID can be encoded.
    ASSERT_TRUE(ParseRelayConfig(
        R"({"codePage": "CP1251", "accounts": [{"id": "Жанна", "password": "p"}]})", config, error))
        << error;
    EXPECT_EQ(config.codePage.Name(), "CP1251");
    // Without codePage the same ID falls back to WINDOWS-1252, which cannot encode it, so the
    // parse fails and the error names that code page.
    EXPECT_FALSE(
        ParseRelayConfig(R"({"accounts": [{"id": "Жанна", "password": "p"}]})", config, error));
    EXPECT_NE(error.find("is not in the code page WINDOWS-1252"), std::string::npos) << error;
}

TEST(RelayConfigTest, FindsAccountsExactlyAndNeverByAnEmptyToken) {
    RelayConfig config;
    std::string error;
    ASSERT_TRUE(ParseRelayConfig(
        WithAccount(R"({"id": "Sam", "password": "pw"}, {"token": "TOK", "password": ""})"), config,
        error))
        << error;
    EXPECT_NE(config.FindByPassword("Sam", "pw"), nullptr);
    // The ID differs only in letter case and must not match, so ID comparison is case-sensitive.
    EXPECT_EQ(config.FindByPassword("sam", "pw"), nullptr);
    // The password differs only in letter case and must not match either.
    EXPECT_EQ(config.FindByPassword("Sam", "PW"), nullptr);
    // The second account has an empty password and no ID, yet an empty ID with an empty password
    // must still not find it.
    EXPECT_EQ(config.FindByPassword("", ""), nullptr) << "a token-only account has no ID";
    EXPECT_NE(config.FindByToken("TOK"), nullptr);
    // The first account has no token, so an empty token must not match it.
    EXPECT_EQ(config.FindByToken(""), nullptr) << "the first account has an empty token";
}

TEST(RelayConfigTest, StateNames) {
    const struct {
        const char* text;
        bool valid;
        std::int16_t state;
    } cases[] = {{"Offline", true, 0}, {"ONLINE", true, 1}, {"connected", true, 2},
                 {"Expired", true, 3}, {"7", true, 7},      {"-1", true, -1},
                 {"40000", false, 0},  {"", false, 0},      {"on", false, 0}};
    // Each output starts at 99, so a valid parse is seen to overwrite it. Names match in any
    // letter case. Numbers must fit std::int16_t, so -1 passes and 40000 (above 32767) fails. An
    // empty or abbreviated name fails.
    for (const auto& c : cases) {
        std::int16_t state = 99;
        EXPECT_EQ(ParseStateName(c.text, state), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(state, c.state) << c.text;
        }
    }
}

}  // namespace
