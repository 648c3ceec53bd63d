#pragma once

#include <string>

#include "tools/relay/RelayConfig.h"

class SecureChannel;

// The relay's side of the sign-in phase on an open channel, strictly in the
// console's order: MSG_HELLO, the sign-in request (with the account's
// confirmation question first when it has one), the account text, the
// category count, the categories, and MSG_CONSOLE_READY.
//
// A console that sends anything else, or a request no account accepts, ends
// the exchange: an unknown ID, a wrong password or token, and a confirmation
// that repeats a different request are answered with kSignInRefused (the
// console accepts only MSG_SIGN_IN_OK); then the caller closes the
// connection.
//
// Threads: runs on the connection's thread, which is the channel's only
// sender and receiver until it returns.
class SignInExchange {
public:
    // Not a code of the console's table: the console signs in only on 723.
    static constexpr std::int16_t kSignInRefused = 722;

    SignInExchange(SecureChannel& channel, const RelayConfig& config)
        : channel_(channel), config_(config) {}

    // The signed-in account, or null; then Failure() says why.
    const RelayAccount* Run();
    const std::string& Failure() const { return failure_; }
    // The ID the console asked for (empty for a token sign-in).
    const std::string& RequestedId() const { return requestedId_; }

private:
    template <std::size_t N>
    bool Receive(Record<N>& record, MessageCode expected, const char* what);
    template <std::size_t N>
    bool Send(const Record<N>& record, const char* what);
    bool Fail(std::string reason);
    const RelayAccount* Authenticate(const Record<kSignInRecordSize>& request);
    bool Refuse(std::string reason);

    SecureChannel& channel_;
    const RelayConfig& config_;
    std::string failure_;
    std::string requestedId_;
};
