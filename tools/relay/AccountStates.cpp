/*
 * Keeps parked customer simulations for each relay account in a mutex-guarded map keyed by the
 * account's address inside config_.accounts, and saves them to a JSON file and loads them back.
 * Park adds a simulation; Take removes the one parked last for that account; Parked reports how
 * many entries each account holds. Load rebuilds simulations from the file, skips accounts whose
 * index or id no longer match the configuration, and raises the shared nextId_ past every loaded
 * id. Save writes a ".partial" file, syncs it and renames it over the target. Because keys point
 * into config_.accounts, Save turns each one back into an index by pointer difference.
 */
#include "tools/relay/AccountStates.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <system_error>

namespace {

using Json = nlohmann::json;

// Written as "format" by Save; Load refuses any file carrying another value.
constexpr int kFormat = 1;

}  // namespace

void AccountStates::Park(const RelayAccount& account,
                         std::unique_ptr<CustomerSimulation> simulation) {
    // A null simulation is dropped, so parked_ never holds null, and Parked can dereference every
    // entry.
    if (!simulation) {
        return;
    }
    const std::lock_guard lock(mutex_);
    parked_[&account].push_back(std::move(simulation));
}

std::unique_ptr<CustomerSimulation> AccountStates::Take(const RelayAccount& account) {
    const std::lock_guard lock(mutex_);
    const auto found = parked_.find(&account);
    // An account whose vector has been emptied is erased, so Parked lists only accounts that still
    // hold something.
    if (found == parked_.end() || found->second.empty()) {
        return nullptr;
    }
    auto simulation = std::move(found->second.back());
    found->second.pop_back();
    if (found->second.empty()) {
        parked_.erase(found);
    }
    return simulation;
}

std::vector<std::pair<const RelayAccount*, std::size_t>> AccountStates::Parked() const {
    const std::lock_guard lock(mutex_);
    std::vector<std::pair<const RelayAccount*, std::size_t>> parked;
    for (const auto& [account, states] : parked_) {
        std::size_t entries = 0;
        for (const auto& state : states) {
            // Sums the entries of every simulation parked for the account.
            entries += state->Entries().size();
        }
        parked.emplace_back(account, entries);
    }
    return parked;
}

bool AccountStates::Load(const std::filesystem::path& file, std::string& error) {
    std::ifstream in(file);
    if (!in) {
        // A file that cannot be opened counts as no saved state: Load returns true and parked_ is
        // left unchanged.
        return true;  // nothing kept yet
    }
    Json root;
    try {
        root = Json::parse(in);
        // json's at() throws when a key is missing or its value has the wrong type. The catch
        // below turns that into false with the file name added.
        if (root.at("format").get<int>() != kFormat) {
            error = file.string() + ": not a relay state of this version";
            return false;
        }
        // Every restored simulation is given this same `now`.
        const auto now = CustomerSimulation::Clock::now();
        std::int32_t highestId = 0;
        const std::lock_guard lock(mutex_);
        for (const Json& kept : root.at("accounts")) {
            const auto index = kept.at("account").get<std::size_t>();
            // For example, a saved index of 3 with only 2 accounts configured, or an account whose
            // id differs at that index, is skipped rather than failing the load.
            if (index >= config_.accounts.size() ||
                config_.accounts[index].id != kept.at("id").get<std::string>()) {
                continue;  // the configuration has changed
            }
            const RelayAccount& account = config_.accounts[index];
            std::vector<CustomerSimulation::SavedEntry> entries;
            for (const Json& item : kept.at("entries")) {
                CustomerSimulation::SavedEntry entry;
                entry.id = item.at("id").get<std::int32_t>();
                const std::optional<EntryKind> kind =
                    EntryKindNamed(item.at("kind").get<std::string>());
                if (!kind) {
                    error = file.string() + ": unknown entry kind";
                    return false;
                }
                entry.kind = *kind;
                entry.accessCode = item.at("accessCode").get<std::string>();
                entry.number = item.at("number").get<std::string>();
                entry.state = item.at("state").get<std::int16_t>();
                entry.customer = item.at("customer").get<std::size_t>();
                entry.schedule = item.at("schedule").get<int>();
                entry.nextStep = item.at("nextStep").get<std::size_t>();
                entry.created = item.at("created").get<std::string>();
                entry.serverTag = item.at("serverTag").get<std::int32_t>();
                highestId = std::max(highestId, entry.id);
                entries.push_back(std::move(entry));
            }
            auto simulation = std::make_unique<CustomerSimulation>(account, config_.customers,
                                                                   config_.codePage, nextId_);
            simulation->Restore(entries, now);
            parked_[&account].push_back(std::move(simulation));
        }
        // Raises nextId_ only when it is not already above every loaded id. With a highest id of
        // 41 and a next of 30 it becomes 42; a next of 50 stays 50. A failed compare_exchange_weak
        // reloads `next`, so the condition is checked again.
        std::int32_t next = nextId_.load();
        while (highestId >= next && !nextId_.compare_exchange_weak(next, highestId + 1)) {
        }
    } catch (const Json::exception& failure) {
        error = file.string() + ": " + failure.what();
        return false;
    }
    return true;
}

bool AccountStates::Save(const std::filesystem::path& file, std::string& error) const {
    Json root = {{"format", kFormat}, {"accounts", Json::array()}};
    {
        const std::lock_guard lock(mutex_);
        for (const auto& [account, states] : parked_) {
            // The pointer difference gives the account's index in config_.accounts. It is saved
            // together with the account id so that Load can check both still match.
            const auto index = static_cast<std::size_t>(account - config_.accounts.data());
            for (const auto& state : states) {
                Json entries = Json::array();
                for (const auto& entry : state->Save()) {
                    entries.push_back({{"id", entry.id},
                                       {"kind", EntryKindName(entry.kind)},
                                       {"accessCode", entry.accessCode},
                                       {"number", entry.number},
                                       {"state", entry.state},
                                       {"customer", entry.customer},
                                       {"schedule", entry.schedule},
                                       {"nextStep", entry.nextStep},
                                       {"created", entry.created},
                                       {"serverTag", entry.serverTag}});
                }
                root["accounts"].push_back(
                    {{"account", index}, {"id", account->id}, {"entries", std::move(entries)}});
            }
        }
    }
    const std::string text = root.dump(2) + "\n";
    std::filesystem::path partial = file;
    partial += ".partial";
    const int descriptor =
        ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) {
        error = partial.string() + ": " + std::system_category().message(errno);
        return false;
    }
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t written = ::write(descriptor, rest.data(), rest.size());
        // A write interrupted by a signal is retried. A short write only drops the bytes already
        // written, and the loop continues with the rest.
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            error = partial.string() + ": " + std::system_category().message(errno);
            ::close(descriptor);
            return false;
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    // fsync runs before the rename, so the data is on disk before the target name points to it. A
    // failure of either fsync or close is reported with errno.
    const bool synced = ::fsync(descriptor) == 0;
    if (::close(descriptor) != 0 || !synced) {
        error = partial.string() + ": " + std::system_category().message(errno);
        return false;
    }
    std::error_code renameError;
    // The rename replaces the target in a single step. Until then, the old file stays in place.
    std::filesystem::rename(partial, file, renameError);
    if (renameError) {
        error = file.string() + ": " + renameError.message();
        return false;
    }
    return true;
}
