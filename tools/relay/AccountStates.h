#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/relay/CustomerSimulation.h"
#include "tools/relay/RelayConfig.h"

// What accounts hold while no console of theirs is connected: the entries
// and customers of a console that has gone, kept for the next sign-in of the
// same account, so that a console that signs in again finds its list as the
// relay holds it (the same ids, codes and states, schedules going on). With
// a file, also kept over a restart of the relay.
//
// Two consoles of one account hold one state each; when both have gone, the
// next sign-in takes the one parked last.
//
// Threads: every operation may be called from any thread.
class AccountStates {
public:
    // `config` and `nextId` (the relay's entry ids) must outlive the store.
    AccountStates(const RelayConfig& config, std::atomic<std::int32_t>& nextId)
        : config_(config), nextId_(nextId) {}

    void Park(const RelayAccount& account, std::unique_ptr<CustomerSimulation> simulation);
    // The state parked last for `account`, or null.
    std::unique_ptr<CustomerSimulation> Take(const RelayAccount& account);
    // Accounts with a parked state, and their entries in all.
    std::vector<std::pair<const RelayAccount*, std::size_t>> Parked() const;

    // Reads states a Save left (a missing file holds none). States of an
    // account the configuration no longer has are dropped. Later entry ids
    // stay above every id read. False (with `error`) for a file that is not
    // such a state.
    bool Load(const std::filesystem::path& file, std::string& error);
    // Writes the parked states, replacing the file at once (never half
    // written); the file is for its owner only.
    bool Save(const std::filesystem::path& file, std::string& error) const;

private:
    const RelayConfig& config_;
    std::atomic<std::int32_t>& nextId_;
    mutable std::mutex mutex_;
    std::map<const RelayAccount*, std::vector<std::unique_ptr<CustomerSimulation>>> parked_;
};
