/*
 * Turns one operator line into calls on the RelayServer and its console connections, and into a
 * text reply whose first line starts with "ok" or "error:". Execute splits the line into words,
 * picks the command by the first word, and checks the word count and each argument before it acts,
 * so a failed check touches no console. Commands that send records or create entries act only on
 * consoles in the Running phase, while drop, stall and resume reach any connection. Status and tag
 * find the console that owns an entry through the server, by entry id alone.
 */
#include "tools/relay/OperatorCommands.h"

#include <charconv>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "tools/relay/RelayServer.h"

namespace {

// Splits on spaces, tabs, CR and LF, so runs of them and a trailing "\r" from a socket client
// yield no empty words: "  tag 12\t-5\r\n" gives "tag", "12" and "-5".
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t\r\n", at);
        if (start == std::string_view::npos) {
            break;
        }
        const std::size_t end = line.find_first_of(" \t\r\n", start);
        // When no separator follows, npos as the count takes the rest of the line.
        words.push_back(line.substr(start, end == std::string_view::npos ? end : end - start));
        at = end == std::string_view::npos ? line.size() : end;
    }
    return words;
}

template <typename Int>
bool ParseNumber(std::string_view text, Int& value) {
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    return failure == std::errc() && end == text.data() + text.size() && !text.empty();
}

std::string Error(const std::string& text) {
    return "error: " + text + "\n";
}

const char* PhaseName(ConsoleConnection::Phase phase) {
    switch (phase) {
        case ConsoleConnection::Phase::SigningIn:
            return "signing in";
        case ConsoleConnection::Phase::Running:
            return "running";
        case ConsoleConnection::Phase::Closed:
            return "closed";
    }
    // Reached only for a phase value outside the three named ones.
    return "";
}

}  // namespace

std::string OperatorCommands::Help() {
    return "ok: commands\n"
           "  list                               consoles with their entries\n"
           "  status <entry> <state>             Offline, Online, Connected, Expired or a number\n"
           "  tag <entry> <value>                server tag for an entry\n"
           "  notice <1|2|3> [<console>|all]     notice 739, 740 or 741\n"
           "  exit [<console>|all]               forced exit 724\n"
           "  add <console> [code|named|added] [<access code>]   a new entry\n"
           "  drop <console>|all                 close connections; their accounts keep "
           "their entries\n"
           "  stall <console>|all|new            stop reading and sending (new: on connections "
           "accepted from now on)\n"
           "  resume <console>|all|new           end a stall\n"
           "  stop                               stop the relay\n";
}

std::string OperatorCommands::Execute(std::string_view line) {
    const auto words = Words(line);
    if (words.empty()) {
        return Error("empty command; try help");
    }
    const std::string_view command = words[0];

    // The running consoles a target word names: one number, or all.
    const auto targets = [&](std::size_t index, std::string& error) {
        std::vector<std::shared_ptr<ConsoleConnection>> chosen;
        if (index >= words.size() || words[index] == "all") {
            for (auto& connection : server_.Consoles()) {
                if (connection->CurrentPhase() == ConsoleConnection::Phase::Running) {
                    chosen.push_back(connection);
                }
            }
            if (chosen.empty()) {
                error = "no console is signed in";
            }
            return chosen;
        }
        int number = 0;
        if (!ParseNumber(words[index], number)) {
            error = "not a console number: " + std::string(words[index]);
        } else if (auto connection = server_.FindConsole(number); connection == nullptr) {
            error = "no console " + std::to_string(number);
        } else if (connection->CurrentPhase() != ConsoleConnection::Phase::Running) {
            error = "console " + std::to_string(number) + " is not signed in";
        } else {
            chosen.push_back(std::move(connection));
        }
        return chosen;
    };
    // Sends a code-only record to the targets.
    const auto broadcast = [&](MessageCode code, const std::string& name, std::size_t targetIndex) {
        // The target word is the last one allowed, so "exit 3 4" is refused before any record goes
        // out.
        if (words.size() > targetIndex + 1) {
            return Error("too many words");
        }
        std::string error;
        const auto chosen = targets(targetIndex, error);
        if (chosen.empty()) {
            return Error(error);
        }
        int sent = 0;
        for (const auto& connection : chosen) {
            const auto record = BuildCodeRecord<kEventRecordSize>(code);
            // Only posts that succeed are counted, so the reply can name fewer consoles than were
            // chosen.
            sent += connection->Post({{{record.begin(), record.end()}}, name}) ? 1 : 0;
        }
        return "ok: " + name + " sent to " + std::to_string(sent) + " console(s)\n";
    };

    if (command == "help") {
        return Help();
    }
    if (command == "list") {
        std::ostringstream reply;
        const auto consoles = server_.Consoles();
        // Counts every connection, whatever its phase; the lines after the consoles give the
        // parked entry counts per account from the server's States().
        reply << "ok: " << consoles.size() << " console(s)\n";
        for (const auto& connection : consoles) {
            reply << "console " << connection->Number() << " "
                  << PhaseName(connection->CurrentPhase());
            const std::string id = connection->SupporterId();
            if (!id.empty()) {
                reply << " as \"" << id << "\"";
            }
            if (connection->Stalled()) {
                reply << " (stalled)";
            }
            reply << "\n";
            for (const auto& entry : connection->Entries()) {
                reply << "  entry " << entry.id << " " << EntryKindName(entry.kind);
                if (!entry.accessCode.empty()) {
                    reply << " " << entry.accessCode;
                }
                reply << " " << StateName(entry.state);
                // For states outside 0 to 3, the raw number follows the name.
                if (entry.state < 0 || entry.state > 3) {
                    reply << " " << entry.state;
                }
                reply << "\n";
            }
        }
        for (const auto& [account, entries] : server_.States().Parked()) {
            // An account with an empty id is listed as "(token)".
            reply << "kept for account \"" << (account->id.empty() ? "(token)" : account->id)
                  << "\": " << entries << " entries\n";
        }
        if (server_.StallingNewConsoles()) {
            reply << "new connections are stalled\n";
        }
        return reply.str();
    }
    if (command == "drop" || command == "stall" || command == "resume") {
        if (words.size() != 2) {
            return Error("usage: " + std::string(command) + " <console>|all" +
                         (command == "drop" ? "" : "|new"));
        }
        // "new" is a target only for stall and resume; for drop it falls through to ParseNumber
        // and is refused as not a console number.
        if (command != "drop" && words[1] == "new") {
            server_.StallNewConsoles(command == "stall");
            return "ok: new connections " +
                   std::string(command == "stall" ? "are stalled" : "are no longer stalled") + "\n";
        }
        // Any console, signed in or not: a connection may be stalled or
        // dropped at every step.
        std::vector<std::shared_ptr<ConsoleConnection>> chosen;
        if (words[1] == "all") {
            chosen = server_.Consoles();
        } else {
            int number = 0;
            if (!ParseNumber(words[1], number)) {
                return Error("not a console number: " + std::string(words[1]));
            }
            auto connection = server_.FindConsole(number);
            if (connection == nullptr) {
                return Error("no console " + std::to_string(number));
            }
            chosen.push_back(std::move(connection));
        }
        for (const auto& connection : chosen) {
            if (command == "drop") {
                connection->Close();
            } else {
                connection->Stall(command == "stall");
            }
        }
        const char* done = command == "drop"    ? "dropped"
                           : command == "stall" ? "stalled"
                                                : "resumed";
        return "ok: " + std::to_string(chosen.size()) + " console(s) " + done + "\n";
    }
    if (command == "status" || command == "tag") {
        std::int32_t id = 0;
        // The entry id must fit std::int32_t; because ids are unique across consoles, the owner
        // lookup needs no console number.
        if (words.size() != 3 || !ParseNumber(words[1], id)) {
            return Error("usage: " + std::string(command) + " <entry> <" +
                         (command == "status" ? "state" : "value") + ">");
        }
        const auto owner = server_.FindEntryOwner(id);
        if (owner == nullptr) {
            return Error("no entry " + std::to_string(id));
        }
        if (command == "status") {
            std::int16_t state = 0;
            if (!ParseStateName(words[2], state)) {
                return Error("not a state: " + std::string(words[2]));
            }
            // False when the owner no longer has the entry, which can happen between the lookup
            // above and this call.
            if (!owner->SetStatus(id, state)) {
                return Error("entry " + std::to_string(id) + " has gone");
            }
            return "ok: entry " + std::to_string(id) + " " + StateName(state) + "\n";
        }
        std::int32_t value = 0;
        if (!ParseNumber(words[2], value)) {
            return Error("not a 32-bit number: " + std::string(words[2]));
        }
        if (!owner->SendServerTag(id, value)) {
            return Error("entry " + std::to_string(id) + " has gone");
        }
        return "ok: entry " + std::to_string(id) + " server tag " + std::to_string(value) + "\n";
    }
    if (command == "notice") {
        static constexpr MessageCode kNotices[] = {MSG_NOTICE_1, MSG_NOTICE_2, MSG_NOTICE_3};
        int which = 0;
        // `which` is checked against 1 to 3 before it indexes kNotices, so "notice 2" sends
        // MSG_NOTICE_2 and "notice 4" is a usage error. The target is the third word, so "notice
        // 1" alone reaches every Running console.
        if (words.size() < 2 || !ParseNumber(words[1], which) || which < 1 || which > 3) {
            return Error("usage: notice <1|2|3> [<console>|all]");
        }
        return broadcast(kNotices[which - 1], "notice " + std::to_string(which), 2);
    }
    if (command == "exit") {
        // The target, if any, is the second word: "exit" alone sends MSG_FORCED_EXIT to every
        // Running console.
        return broadcast(MSG_FORCED_EXIT, "forced exit", 1);
    }
    if (command == "add") {
        if (words.size() < 2 || words.size() > 4) {
            return Error("usage: add <console> [code|named|added] [<access code>]");
        }
        std::string error;
        const auto chosen = targets(1, error);
        // With "all", targets() returns one console when only one is running, so the word is
        // refused by name. An empty result carries the error from targets().
        if (words[1] == "all" || chosen.size() != 1) {
            return Error(chosen.empty() ? error : "add needs one console number");
        }
        // Without a kind word, the entry is Added.
        EntryKind kind = EntryKind::Added;
        if (words.size() > 2) {
            const std::optional<EntryKind> named = EntryKindNamed(words[2]);
            if (!named) {
                return Error("not an entry kind: " + std::string(words[2]));
            }
            kind = *named;
        }
        // With no code word, an empty string is passed on.
        std::string code = words.size() > 3 ? std::string(words[3]) : std::string();
        const WireCodePage& codePage = server_.Config().codePage;
        // The code is checked against the configured code page, and the first refused part is
        // quoted in the error.
        if (const std::string_view refused = codePage.FirstRefused(code); !refused.empty()) {
            return Error("\"" + std::string(refused) + "\" is not in the code page " +
                         codePage.Name());
        }
        // The wire length, not the character count, must be at most kAccessCodeSize - 1: were the
        // size 16, a 15-byte code passes and a 16-byte one is refused.
        if (codePage.WireLength(code) >= SessionCreatedEvent::kAccessCodeSize) {
            return Error("an access code has at most " +
                         std::to_string(SessionCreatedEvent::kAccessCodeSize - 1) + " characters");
        }
        const std::int32_t id = chosen.front()->AddEntry(kind, std::move(code));
        // A result of 0 is reported as the console having reached its entry limit.
        if (id == 0) {
            return Error("console " + std::to_string(chosen.front()->Number()) +
                         " has as many entries as it may have");
        }
        return "ok: entry " + std::to_string(id) + " added\n";
    }
    if (command == "stop") {
        // An OperatorCommands built without a requestStop callback refuses stop.
        if (!requestStop_) {
            return Error("stop is not available here");
        }
        requestStop_();
        return "ok: stopping\n";
    }
    return Error("unknown command " + std::string(command) + "; try help");
}
