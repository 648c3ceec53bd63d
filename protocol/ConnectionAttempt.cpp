/*
 * Settles an attempt once through one atomic state: Cancel and Commit each move it off Running by
 * compare-exchange, so only the first of them wins.
 */
#include "protocol/ConnectionAttempt.h"

#include "protocol/ConsoleEvents.h"
#include "transport/ProxyAuthenticator.h"

ConnectionAttempt::ConnectionAttempt(std::shared_ptr<SignInPrompt> prompt,
                                     std::shared_ptr<ProxyAuthenticator> proxyAuthenticator)
    : prompt_(std::move(prompt)), proxyAuthenticator_(std::move(proxyAuthenticator)) {}

bool ConnectionAttempt::Cancel() {
    State expected = State::Running;
    if (state_.compare_exchange_strong(expected, State::Cancelled)) {
        signal_.Raise();
        return true;
    }
    // A second Cancel still reports true without raising the signal again; after Commit it reports
    // false.
    return expected == State::Cancelled;
}

bool ConnectionAttempt::Commit() {
    State expected = State::Running;
    return state_.compare_exchange_strong(expected, State::Committed) ||
           expected == State::Committed;
}

bool ConnectionAttempt::IsCancelled() const {
    return state_.load() == State::Cancelled;
}
