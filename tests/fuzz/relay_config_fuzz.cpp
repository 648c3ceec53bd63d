// The development relay's configuration parser on any text: it either
// refuses with a reason or gives a configuration whose every text fits the
// record field it goes to and whose repeating schedules take time.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/relay/RelayConfig.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Bounds the number of steps and each step's delay. A repeating schedule must add up to more than
// zero, or it would repeat without any time passing.
void CheckSchedule(const CustomerSchedule& schedule) {
    Check(schedule.steps.size() <= RelayConfig::kMaxScheduleSteps);
    std::chrono::milliseconds total{0};
    for (const ScheduleStep& step : schedule.steps) {
        Check(step.after.count() >= 0 && step.after <= RelayConfig::kMaxStepDelay);
        total += step.after;
    }
    Check(!schedule.repeat || total.count() > 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    RelayConfig config;
    std::string error;
    // A refusal must give its reason and leave no accounts filled in.
    if (!ParseRelayConfig(text, config, error)) {
        Check(!error.empty());
        Check(config.accounts.empty());
        return 0;
    }
    Check(error.empty());
    // Each customer text must be strictly shorter than the record field it goes to, while a
    // category name may reach kMaxNameLength.
    for (const CustomerProfile& customer : config.customers) {
        Check(customer.info1.size() < OnlineBlock::kInfo1Size);
        Check(customer.viewerArgs.size() < SessionStatusEvent::kViewerArgsSize);
        Check(customer.peerText.size() < SessionStatusEvent::kPeerTextSize);
    }
    for (const RelayAccount& account : config.accounts) {
        // An account needs an id or a token, so that it can be found at sign-in.
        Check(!account.id.empty() || !account.token.empty());
        Check(account.id.size() <= RelayConfig::kMaxIdLength);
        Check(account.confirmedId.size() < SignInReply::kConfirmedIdSize);
        Check(account.accountText.size() < AccountText::kTextSize);
        Check(account.confirmKind == 0 || account.confirmKind == MSG_CONFIRM_A ||
              account.confirmKind == MSG_CONFIRM_B);
        for (const CategoryEntry& category : account.categories) {
            Check(category.name.size() <= CategoryEntry::kMaxNameLength);
        }
        CheckSchedule(account.schedule);
        for (const InitialEntry& entry : account.entries) {
            Check(entry.accessCode.size() < SessionCreatedEvent::kAccessCodeSize);
            if (entry.schedule) {
                CheckSchedule(*entry.schedule);
            }
        }
        // Looking up by id and password must return this very account, so an earlier account with
        // the same id and password fails this check.
        if (!account.id.empty()) {
            Check(config.FindByPassword(account.id, account.password) == &account);
        }
    }
    return 0;
}
