/*
 * Reads the relay's JSON configuration into a RelayConfig, checks every part of it, and provides
 * the lookups and name conversions declared beside it. ParseRelayConfig parses the text with
 * nlohmann::json. ReadConfig then reads the code page first and walks the tree with Reader objects
 * that share one error string and carry the path to their value. Each Read helper stops at the
 * first problem, and the message names where it is. Results build up in a fresh RelayConfig that
 * replaces the caller's only on success. LoadRelayConfig reads a file and puts its path in front
 * of any error.
 */
#include "tools/relay/RelayConfig.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace {

using Json = nlohmann::json;

// Walks one JSON value with the path that leads to it, so every error can
// say where it is. The first error wins; later reads return quietly.
class Reader {
public:
    // `value_` is a reference, so a Reader must not outlive the JSON it walks. Every Reader made
    // from one root shares `error_` and `codePage_`.
    Reader(const Json& value, std::string path, std::string& error, const WireCodePage& codePage)
        : value_(value), path_(std::move(path)), error_(error), codePage_(codePage) {}

    bool Failed() const { return !error_.empty(); }

    // Keeps only the first message and always returns false, so callers can write `return
    // Fail(...)`. Example message: "accounts[2].token: used by an earlier account".
    bool Fail(const std::string& what) const {
        if (error_.empty()) {
            error_ = (path_.empty() ? std::string("configuration") : path_) + ": " + what;
        }
        return false;
    }

    // Refuses keys not in `known`: a misspelt key would otherwise be a
    // setting silently not applied.
    bool ExpectObject(std::initializer_list<std::string_view> known) const {
        if (!value_.is_object()) {
            return Fail("expected an object");
        }
        // The first unknown key stops the check, with a message such as "web.prot: unknown key".
        for (const auto& item : value_.items()) {
            if (std::find(known.begin(), known.end(), item.key()) == known.end()) {
                return Child(item.key()).Fail("unknown key");
            }
        }
        return true;
    }

    bool Has(std::string_view key) const {
        return value_.is_object() && value_.contains(std::string(key));
    }

    Reader Child(std::string_view key) const {
        const std::string name(key);
        // A missing key gives the shared null, so the type checks that follow fail with the
        // child's path instead of throwing.
        const Json& child = value_.contains(name) ? value_.at(name) : Null();
        return {child, path_.empty() ? name : path_ + "." + name, error_, codePage_};
    }

    Reader Element(std::size_t index) const {
        // Callers ask only for indexes below the array's size, after Array has checked that the
        // value is a list.
        return {value_.at(index), path_ + "[" + std::to_string(index) + "]", error_, codePage_};
    }

    const Json& Value() const { return value_; }

    // Reads text of at most maxLength characters into `out` when present.
    // Texts go on the wire: each character must be one the code page can
    // carry, and the length counts its bytes there.
    bool Text(std::string_view key, std::string& out, std::size_t maxLength) const {
        if (!Has(key)) {
            return true;
        }
        // The checks run in order: code page, length on the wire, then zero bytes. The length is
        // counted in the code page's bytes, not in UTF-8 bytes.
        Reader child = Child(key);
        if (!child.value_.is_string()) {
            return child.Fail("expected text");
        }
        const auto& text = child.value_.get_ref<const std::string&>();
        if (const std::string_view refused = codePage_.FirstRefused(text); !refused.empty()) {
            return child.Fail("\"" + std::string(refused) + "\" is not in the code page " +
                              codePage_.Name());
        }
        if (codePage_.WireLength(text) > maxLength) {
            return child.Fail("longer than " + std::to_string(maxLength) + " characters");
        }
        // A zero byte passes both checks above, so it is refused on its own.
        if (text.find('\0') != std::string::npos) {
            return child.Fail("contains a zero character");
        }
        out = text;
        return true;
    }

    template <typename Int>
    bool Integer(std::string_view key, Int& out, long long low, long long high) const {
        if (!Has(key)) {
            return true;
        }
        Reader child = Child(key);
        // A number with a fraction, such as 3.0 or 3.5, is not an integer to the JSON library and
        // is refused.
        if (!child.value_.is_number_integer()) {
            return child.Fail("expected a whole number");
        }
        const auto number = child.value_.get<long long>();
        // A large unsigned value such as 18446744073709551615 reads as -1 through get<long long>.
        // Without this comparison on the unsigned value, it could pass a range whose low end is
        // negative.
        const bool aboveSigned =
            child.value_.is_number_unsigned() &&
            child.value_.get<unsigned long long>() > static_cast<unsigned long long>(high);
        if (aboveSigned || number < low || number > high) {
            return child.Fail("must be from " + std::to_string(low) + " to " +
                              std::to_string(high));
        }
        // The value is already within [low, high], so the cast keeps it whole as long as callers
        // pass bounds that fit Int.
        out = static_cast<Int>(number);
        return true;
    }

    bool Boolean(std::string_view key, bool& out) const {
        if (!Has(key)) {
            return true;
        }
        Reader child = Child(key);
        if (!child.value_.is_boolean()) {
            return child.Fail("expected true or false");
        }
        out = child.value_.get<bool>();
        return true;
    }

    bool Array(std::string_view key, std::size_t maxCount) const {
        // No Has check here, so a missing key fails as "expected a list". A list is optional only
        // where the caller checks Has first.
        Reader child = Child(key);
        if (!child.value_.is_array()) {
            return child.Fail("expected a list");
        }
        if (child.value_.size() > maxCount) {
            return child.Fail("more than " + std::to_string(maxCount) + " items");
        }
        return true;
    }

private:
    static const Json& Null() {
        // One static null lets Child return a reference even for a missing key.
        static const Json null;
        return null;
    }

    const Json& value_;
    std::string path_;
    std::string& error_;
    const WireCodePage& codePage_;
};

// The largest text that still ends inside a field of `fieldSize` bytes.
constexpr std::size_t Fits(std::size_t fieldSize) {
    // For example, a 16-byte field holds at most 15 characters and its terminating byte.
    return fieldSize - 1;
}

bool ReadState(const Reader& reader, std::string_view key, std::int16_t& state) {
    if (!reader.Has(key)) {
        return true;
    }
    Reader child = reader.Child(key);
    // Whole numbers take the full 16-bit range. Strings go through ParseStateName, which also
    // accepts number text such as "5" and names in any case, for example "online" gives 1.
    if (child.Value().is_number_integer()) {
        return reader.Integer(key, state, std::numeric_limits<std::int16_t>::min(),
                              std::numeric_limits<std::int16_t>::max());
    }
    if (!child.Value().is_string() ||
        !ParseStateName(child.Value().get_ref<const std::string&>(), state)) {
        return child.Fail("expected Offline, Online, Connected, Expired or a number");
    }
    return true;
}

bool ReadKind(const Reader& reader, std::string_view key, EntryKind& kind) {
    if (!reader.Has(key)) {
        return true;
    }
    Reader child = reader.Child(key);
    // A value that is not a string becomes "" and fails with the same message. Unlike state names,
    // these names must be lower case.
    const std::string name = child.Value().is_string() ? child.Value().get<std::string>() : "";
    if (name == "code") {
        kind = EntryKind::Code;
    } else if (name == "named") {
        kind = EntryKind::Named;
    } else if (name == "added") {
        kind = EntryKind::Added;
    } else {
        return child.Fail("expected code, named or added");
    }
    return true;
}

bool ReadSchedule(const Reader& reader, CustomerSchedule& schedule) {
    if (!reader.ExpectObject({"steps", "repeat"}) ||
        !reader.Array("steps", RelayConfig::kMaxScheduleSteps) ||
        !reader.Boolean("repeat", schedule.repeat)) {
        return false;
    }
    // "steps" is required in any schedule object, and "repeat" is optional.
    Reader steps = reader.Child("steps");
    // Steps are replaced, but `repeat` is written only when present, so otherwise it keeps the
    // value the caller passed in.
    schedule.steps.clear();
    std::chrono::milliseconds total{0};
    for (std::size_t i = 0; i < steps.Value().size(); ++i) {
        Reader item = steps.Element(i);
        ScheduleStep step;
        long long afterMs = 0;
        if (!item.ExpectObject({"afterMs", "state"}) ||
            !item.Integer("afterMs", afterMs, 0, RelayConfig::kMaxStepDelay.count()) ||
            !ReadState(item, "state", step.state)) {
            return false;
        }
        // Integer and ReadState return true for a missing key, so presence is checked here after
        // they have run.
        if (!item.Has("afterMs") || !item.Has("state")) {
            return item.Fail("needs afterMs and state");
        }
        step.after = std::chrono::milliseconds(afterMs);
        total += step.after;
        schedule.steps.push_back(step);
    }
    // Repeating steps that all wait 0 ms, or an empty list of steps with repeat, give a total of
    // zero and are refused.
    if (schedule.repeat && total.count() == 0) {
        // A repeating schedule without time passing would send without end.
        return reader.Fail("a repeating schedule needs steps that take time");
    }
    return true;
}

bool ReadCustomer(const Reader& reader, CustomerProfile& customer) {
    // Every text is optional. The limits apply to the text as written in the file, before any
    // substitution.
    return reader.ExpectObject(
               {"info1", "info2", "info3", "onlineText", "viewerArgs", "peerText"}) &&
           reader.Text("info1", customer.info1, Fits(OnlineBlock::kInfo1Size)) &&
           reader.Text("info2", customer.info2, Fits(OnlineBlock::kInfo2Size)) &&
           reader.Text("info3", customer.info3, Fits(OnlineBlock::kInfo3Size)) &&
           reader.Text("onlineText", customer.onlineText, Fits(OnlineBlock::kOnlineTextSize)) &&
           reader.Text("viewerArgs", customer.viewerArgs,
                       Fits(SessionStatusEvent::kViewerArgsSize)) &&
           reader.Text("peerText", customer.peerText, Fits(SessionStatusEvent::kPeerTextSize));
}

bool ReadEntry(const Reader& reader, InitialEntry& entry) {
    if (!reader.ExpectObject({"kind", "accessCode", "number", "state", "schedule"}) ||
        !ReadKind(reader, "kind", entry.kind) ||
        !reader.Text("accessCode", entry.accessCode, Fits(SessionCreatedEvent::kAccessCodeSize)) ||
        !reader.Text("number", entry.number, Fits(SessionCreatedEvent::kNumberSize)) ||
        !ReadState(reader, "state", entry.state)) {
        return false;
    }
    // `schedule` stays empty when the key is missing, so the entry falls back to its account's
    // schedule.
    if (reader.Has("schedule")) {
        CustomerSchedule schedule;
        if (!ReadSchedule(reader.Child("schedule"), schedule)) {
            return false;
        }
        entry.schedule = std::move(schedule);
    }
    return true;
}

bool ReadAccount(const Reader& reader, const CustomerSchedule& defaultSchedule,
                 RelayAccount& account) {
    // Copied first, so an account without its own schedule uses the top-level one.
    account.schedule = defaultSchedule;
    long long confirm = 0;
    if (!reader.ExpectObject({"id", "password", "token", "confirmedId", "namedSessionMode",
                              "accountText", "categories", "confirm", "newCode", "schedule",
                              "entries"}) ||
        !reader.Text("id", account.id, RelayConfig::kMaxIdLength) ||
        !reader.Text("password", account.password, RelayConfig::kMaxPasswordLength) ||
        !reader.Text("token", account.token, RelayConfig::kMaxTokenLength) ||
        !reader.Text("confirmedId", account.confirmedId, Fits(SignInReply::kConfirmedIdSize)) ||
        !reader.Integer("namedSessionMode", account.namedSessionMode,
                        std::numeric_limits<std::int16_t>::min(),
                        std::numeric_limits<std::int16_t>::max()) ||
        !reader.Text("accountText", account.accountText, AccountText::kTextSize - 1) ||
        !reader.Integer("confirm", confirm, 0, MSG_CONFIRM_B) ||
        !ReadKind(reader, "newCode", account.newCodeKind)) {
        return false;
    }
    // The range check above only bounds the number; this check keeps just the three allowed
    // values.
    if (confirm != 0 && confirm != MSG_CONFIRM_A && confirm != MSG_CONFIRM_B) {
        return reader.Child("confirm").Fail("expected 726, 727 or 0");
    }
    account.confirmKind = static_cast<std::int16_t>(confirm);
    // An account needs an id or a token. With an id, the password may be empty and then matches
    // only an empty password.
    if (account.id.empty() && account.token.empty()) {
        return reader.Fail("needs an id (with a password) or a token");
    }
    if (reader.Has("schedule") && !ReadSchedule(reader.Child("schedule"), account.schedule)) {
        return false;
    }
    if (reader.Has("categories")) {
        if (!reader.Array("categories", RelayConfig::kMaxCategories)) {
            return false;
        }
        Reader list = reader.Child("categories");
        // Category ids are kept as given, and repeats are not checked.
        for (std::size_t i = 0; i < list.Value().size(); ++i) {
            Reader item = list.Element(i);
            CategoryEntry category;
            if (!item.ExpectObject({"id", "name"}) ||
                !item.Integer("id", category.id, std::numeric_limits<std::int32_t>::min(),
                              std::numeric_limits<std::int32_t>::max()) ||
                !item.Text("name", category.name, CategoryEntry::kMaxNameLength)) {
                return false;
            }
            account.categories.push_back(std::move(category));
        }
    }
    if (reader.Has("entries")) {
        if (!reader.Array("entries", RelayConfig::kMaxInitialEntries)) {
            return false;
        }
        Reader list = reader.Child("entries");
        for (std::size_t i = 0; i < list.Value().size(); ++i) {
            InitialEntry entry;
            if (!ReadEntry(list.Element(i), entry)) {
                return false;
            }
            account.entries.push_back(std::move(entry));
        }
    }
    return true;
}

// The code page comes first: every other text is checked against it.
bool ReadCodePage(const Json& root, RelayConfig& config, std::string& error) {
    // Reads the root directly, because a Reader needs the code page. When the key is missing,
    // `config.codePage` keeps its default. A root that is not an object passes here and fails in
    // ExpectObject.
    if (!root.is_object() || !root.contains("codePage")) {
        return true;
    }
    const Json& name = root.at("codePage");
    std::optional<WireCodePage> named;
    if (name.is_string()) {
        named = WireCodePage::Named(name.get_ref<const std::string&>());
    }
    // A value that is not a string, or a name WireCodePage::Named does not know, ends here.
    if (!named) {
        error = "codePage: expected the name of a single-byte code page that keeps ASCII";
        return false;
    }
    config.codePage = std::move(*named);
    return true;
}

bool ReadConfig(const Json& root, RelayConfig& config, std::string& error) {
    if (!ReadCodePage(root, config, error)) {
        return false;
    }
    Reader reader(root, "", error, config.codePage);
    if (!reader.ExpectObject({"codePage", "web", "schedule", "customers", "accounts"})) {
        return false;
    }
    if (reader.Has("web")) {
        Reader web = reader.Child("web");
        if (!web.ExpectObject({"address", "port"}) ||
            !web.Text("address", config.webAddress, 255) ||
            !web.Integer("port", config.webPort, 0, 65535)) {
            return false;
        }
    }
    // The default schedule is read before the accounts, whatever the key order in the file,
    // because each account starts from a copy of it.
    CustomerSchedule defaultSchedule;
    if (reader.Has("schedule") && !ReadSchedule(reader.Child("schedule"), defaultSchedule)) {
        return false;
    }
    if (reader.Has("customers")) {
        // The number of customers is capped by the same limit as accounts.
        if (!reader.Array("customers", RelayConfig::kMaxAccounts)) {
            return false;
        }
        Reader list = reader.Child("customers");
        for (std::size_t i = 0; i < list.Value().size(); ++i) {
            CustomerProfile customer;
            if (!ReadCustomer(list.Element(i), customer)) {
                return false;
            }
            config.customers.push_back(std::move(customer));
        }
    }
    // "accounts" is the only required top-level key. When it is missing, the error is "accounts:
    // expected a list".
    if (!reader.Array("accounts", RelayConfig::kMaxAccounts)) {
        return false;
    }
    Reader list = reader.Child("accounts");
    // IDs and tokens are tracked apart, so one account's id may equal another's token. Matching is
    // exact, so "A" and "a" are different.
    std::set<std::string> ids;
    std::set<std::string> tokens;
    for (std::size_t i = 0; i < list.Value().size(); ++i) {
        RelayAccount account;
        Reader item = list.Element(i);
        if (!ReadAccount(item, defaultSchedule, account)) {
            return false;
        }
        // One account per ID and per token, so a sign-in is never ambiguous.
        if (!account.id.empty() && !ids.insert(account.id).second) {
            return item.Child("id").Fail("used by an earlier account");
        }
        if (!account.token.empty() && !tokens.insert(account.token).second) {
            return item.Child("token").Fail("used by an earlier account");
        }
        config.accounts.push_back(std::move(account));
    }
    return true;
}

}  // namespace

const char* EntryKindName(EntryKind kind) {
    switch (kind) {
        case EntryKind::Code:
            return "code";
        case EntryKind::Named:
            return "named";
        case EntryKind::Added:
            return "added";
    }
    // Reached only for a value outside the three kinds.
    return "";
}

std::optional<EntryKind> EntryKindNamed(std::string_view name) {
    // Goes back through EntryKindName, so each name is written only once. An empty name matches no
    // kind.
    for (const EntryKind kind : {EntryKind::Code, EntryKind::Named, EntryKind::Added}) {
        if (name == EntryKindName(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

const RelayAccount* RelayConfig::FindByPassword(std::string_view id,
                                                std::string_view password) const {
    const auto found = std::ranges::find_if(accounts, [&](const RelayAccount& account) {
        // The first matching account wins. An empty id never matches, so token-only accounts
        // cannot sign in with a password.
        return !account.id.empty() && account.id == id && account.password == password;
    });
    return found == accounts.end() ? nullptr : &*found;
}

const RelayAccount* RelayConfig::FindByToken(std::string_view token) const {
    // Accounts without a token store an empty one, so an empty token would otherwise match the
    // first of them.
    if (token.empty()) {
        return nullptr;
    }
    const auto found = std::ranges::find(accounts, token, &RelayAccount::token);
    return found == accounts.end() ? nullptr : &*found;
}

bool ParseRelayConfig(std::string_view text, RelayConfig& config, std::string& error) {
    // Cleared first because Reader::Fail writes only into an empty error, and a message left over
    // from an earlier call would hide the new one and make Failed true.
    error.clear();
    Json root;
    try {
        root = Json::parse(text);
    } catch (const Json::exception& failure) {  // also a number beyond any range
        error = std::string("not valid JSON: ") + failure.what();
        return false;
    }
    RelayConfig read;
    // at() and get() throw when a value has an unexpected type, so such a failure becomes an error
    // message instead of leaving this function.
    try {
        if (!ReadConfig(root, read, error)) {
            return false;
        }
    } catch (const Json::exception& failure) {
        error = std::string("configuration: ") + failure.what();
        return false;
    }
    // Moved in only on success, so the caller's config stays as it was after any failure.
    config = std::move(read);
    return true;
}

bool LoadRelayConfig(const std::filesystem::path& path, RelayConfig& config, std::string& error) {
    // Opened in binary so the bytes reach the JSON parser unchanged.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = path.string() + ": cannot be read";
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (!file.good() && !file.eof()) {
        error = path.string() + ": cannot be read";
        return false;
    }
    if (!ParseRelayConfig(text.str(), config, error)) {
        // The path goes in front of the parser's message, for example "<path>: accounts[0].id:
        // unknown key".
        error = path.string() + ": " + error;
        return false;
    }
    return true;
}

bool ParseStateName(std::string_view text, std::int16_t& state) {
    // A name's index here is its state number, so the order must match the cases in StateName.
    static constexpr std::string_view kNames[] = {"offline", "online", "connected", "expired"};
    std::string lower(text);
    // Lowercases a copy, so "CONNECTED" gives 2. The cast to unsigned char keeps tolower's
    // argument in range for bytes above 127.
    std::ranges::transform(lower, lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
        if (lower == kNames[i]) {
            state = static_cast<std::int16_t>(i);
            return true;
        }
    }
    int number = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Failing the names, the text must be a whole decimal number in the 16-bit range: "-1" passes,
    // while "+1" and "70000" fail.
    if (failure != std::errc() || end != text.data() + text.size() || text.empty() ||
        number < std::numeric_limits<std::int16_t>::min() ||
        number > std::numeric_limits<std::int16_t>::max()) {
        return false;
    }
    state = static_cast<std::int16_t>(number);
    return true;
}

const char* StateName(std::int16_t state) {
    switch (state) {
        case 0:
            return "Offline";
        case 1:
            return "Online";
        case 2:
            return "Connected";
        case 3:
            return "Expired";
        // Every number other than 0 to 3 gives the generic word "state".
        default:
            return "state";
    }
}
