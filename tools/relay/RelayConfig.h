#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/MessageRecords.h"
#include "protocol/WireCodePage.h"

// What the development relay serves: accounts with their sign-in answers and
// categories, the entries each account starts with, the simulated customers
// and when they change state, and where the service's web page listens.
//
// Read from a JSON file (the format is in tools/relay/demo-relay.json and the
// README). Loading validates everything: a text that would not fit its record
// field, an unknown key, a wrong type or a schedule that would loop without
// time passing is an error naming the place, never cut or guessed at.

// The kinds of new entry the relay announces.
enum class EntryKind {
    Code,   // MSG_CODE_CREATED: no code text; the console shows the entry's id
    Named,  // MSG_NAMED_SESSION_CREATED: with its access code
    Added,  // MSG_SESSION_ADDED: with access code and number
};

// The kind's name in operator commands and in the saved state: "code",
// "named" or "added".
const char* EntryKindName(EntryKind kind);

// The kind called `name`, if any.
std::optional<EntryKind> EntryKindNamed(std::string_view name);

struct ScheduleStep {
    std::chrono::milliseconds after{0};  // after the previous step (or the entry's creation)
    std::int16_t state = 0;              // 0 Offline, 1 Online, 2 Connected, 3 Expired
};

// The state changes of one customer. With `repeat`, the steps start over
// after the last one (their total time is then above zero).
struct CustomerSchedule {
    std::vector<ScheduleStep> steps;
    bool repeat = false;
};

// Who comes online for an entry: the texts of the Online block and of the
// status record. "{id}" and "{code}" in them stand for the entry's id and
// access code; after that substitution a text is cut to its field.
struct CustomerProfile {
    std::string info1, info2, info3, onlineText, viewerArgs, peerText;
};

// An entry an account has before it signs in: announced right after sign-in.
struct InitialEntry {
    EntryKind kind = EntryKind::Added;
    std::string accessCode;
    std::string number;  // decimal text of MSG_SESSION_ADDED; the id when empty
    std::int16_t state = 0;
    std::optional<CustomerSchedule> schedule;  // the account's when absent
};

struct RelayAccount {
    std::string id;        // supporter ID for MSG_SIGN_IN; may be empty (token only)
    std::string password;  // compared exactly
    std::string token;     // access token for MSG_SIGN_IN_TOKEN; empty: none
    std::string confirmedId;
    std::int16_t namedSessionMode = 0;
    std::string accountText;
    std::vector<CategoryEntry> categories;
    std::int16_t confirmKind = 0;              // 0, MSG_CONFIRM_A or MSG_CONFIRM_B
    EntryKind newCodeKind = EntryKind::Added;  // the answer to MSG_NEW_CODE
    CustomerSchedule schedule;                 // for new entries
    std::vector<InitialEntry> entries;
};

struct RelayConfig {
    static constexpr std::size_t kMaxAccounts = 1000;
    static constexpr std::size_t kMaxCategories = 1000;
    static constexpr std::size_t kMaxInitialEntries = 100;
    static constexpr std::size_t kMaxScheduleSteps = 100;
    static constexpr std::chrono::milliseconds kMaxStepDelay = std::chrono::hours(24 * 7);
    // Field limits of what the console sends (it cuts to these).
    static constexpr std::size_t kMaxIdLength = 12;
    static constexpr std::size_t kMaxPasswordLength = 12;
    static constexpr std::size_t kMaxTokenLength = 45;

    // The code page of every text on the wire; the configuration itself is
    // UTF-8, as are the log, the operator's commands and the web page.
    WireCodePage codePage;
    std::string webAddress = "127.0.0.1";
    std::uint16_t webPort = 8080;
    std::vector<CustomerProfile> customers;  // used in turn; one default when empty
    std::vector<RelayAccount> accounts;

    // The account for a password sign-in, or null.
    const RelayAccount* FindByPassword(std::string_view id, std::string_view password) const;
    // The account for a token sign-in (a non-empty token), or null.
    const RelayAccount* FindByToken(std::string_view token) const;
};

// Reads and validates `text`. On failure `error` says where and what, and
// `config` is left unchanged.
bool ParseRelayConfig(std::string_view text, RelayConfig& config, std::string& error);
bool LoadRelayConfig(const std::filesystem::path& path, RelayConfig& config, std::string& error);

// "Offline", "Online", "Connected", "Expired" (any case) or a number in the
// 16-bit range; false for anything else.
bool ParseStateName(std::string_view text, std::int16_t& state);
const char* StateName(std::int16_t state);  // "Offline" ... or "state"
