#pragma once

#include <atomic>
#include <memory>

#include "platform/CancelSignal.h"

class ProxyAuthenticator;
class SignInPrompt;

// One attempt to connect and sign in. Shared by whoever starts it (the
// progress dialog, on the UI thread) and the worker thread that runs its
// steps, so that the worker may outlive the dialog. It settles once: the
// user gives it up (Cancel) or it signs in (Commit), whichever comes first,
// and the other then fails. Its cancel signal ends proxy discovery at once.
// It also owns what answers for the user: the sign-in question's prompt and
// the credentials for proxies that ask for them.
//
// Threads: any operation from any thread.
class ConnectionAttempt {
public:
    // `prompt` answers the relay's request to confirm the sign-in; none
    // declines. `proxyAuthenticator` gives credentials to proxies that ask
    // for them; with none, such a proxy is passed over.
    explicit ConnectionAttempt(std::shared_ptr<SignInPrompt> prompt = nullptr,
                               std::shared_ptr<ProxyAuthenticator> proxyAuthenticator = nullptr);

    // Gives the attempt up and raises its signal. False when it had signed
    // in already (then nothing changes).
    bool Cancel();
    // Marks the attempt signed in. False when it was given up first.
    bool Commit();
    bool IsCancelled() const;

    const CancelSignal& Signal() const { return signal_; }
    SignInPrompt* Prompt() const { return prompt_.get(); }
    ProxyAuthenticator* ProxyCredentialSource() const { return proxyAuthenticator_.get(); }

private:
    enum class State { Running, Cancelled, Committed };

    std::atomic<State> state_{State::Running};
    CancelSignal signal_;
    std::shared_ptr<SignInPrompt> prompt_;
    std::shared_ptr<ProxyAuthenticator> proxyAuthenticator_;
};
