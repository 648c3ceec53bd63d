#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/ConsoleReconnector.h"
#include "console/CConsoleDlg.h"
#include "platform/Registry.h"
#include "platform/WindowSystem.h"
#include "protocol/CSessionClient.h"
#include "protocol/ConnectionJournal.h"
#include "session/CSessionList.h"

class CConnectProgressDlg;
class CSignInDlg;
class ConsoleEventBridge;
class ConsolePeer;
class DesktopNotifier;
class SecretStore;

// The application object: start-up, the sign-in loop and the hand-over to
// the console. Owns the session client and the session list for the life of
// the process. UI thread only.
class CConsoleApp : public AccessCodeReplySink, public ReconnectHost {
public:
    static constexpr int kMessageBufferSize = 255;
    static constexpr int kMissingTemplateStatus = 1;

    // `processExit` ends the process; `windows` is searched for hand-over
    // windows; `registry` keeps the saved credentials.
    CConsoleApp(ProcessExit& processExit, Registry& registry,
                std::unique_ptr<WindowSystem> windows);
    ~CConsoleApp() override;
    CConsoleApp(const CConsoleApp&) = delete;
    CConsoleApp& operator=(const CConsoleApp&) = delete;

    // Start-up, the sign-in loop and the console; the process's exit status.
    int Initialise(const std::filesystem::path& programFolder);
    // After the loop: the console, shown modally until the supporter closes it.
    void ShowConsole();

    // The wire code page the registry names (Windows-1252 by default), for
    // the client and the dialogs. Initialise does it before the sign-in loop.
    void LoadCodePage();
    // Takes a token handed over by a tandemio: URI, or else looks for a
    // hand-over window; sets accessToken and handoverWindow.
    void FindHandover();
    // A sign-in token from a tandemio: URI (the command line, or a second
    // start). The next attempt takes it instead of looking for a hand-over
    // window; a sign-in dialog on screen is closed for it. Once signed in,
    // tokens are ignored.
    void HandOverToken(std::string token);
    // Another program's way into the console beside X11 (not owned): told
    // when the console comes and goes, and given the replies it asked for.
    void SetPeer(ConsolePeer* peer) { peer_ = peer; }
    // Where a saved password, and the proxy credentials the user asks to
    // remember, may be kept (the desktop's keyring; not owned, and it must
    // outlive this object); none by default. Proxy credentials are never kept
    // in the registry.
    void SetSecretStore(SecretStore* secrets) { secrets_ = secrets; }
    // Where desktop notices go (not owned); none shows none.
    void SetNotifier(DesktopNotifier* notifier) { notifier_ = notifier; }
    // Attempts until one signs in (true). False when the process has been
    // ended meanwhile (through the ProcessExit given at construction), or,
    // signing in again for an open console, when the supporter cancelled.
    bool RunSignInLoop();

    // Also prints every connection attempt on standard error.
    void SetVerbose(bool verbose);
    // The message a failed attempt shows: the string for the step that
    // failed, or, when the connection broke or timed out during the version
    // check or sign-in, the string that says so.
    static int FailureMessage(int step, StepFailure failure);

    CSessionClient& Client() { return client_; }
    ConnectionJournal& Journal() { return journal_; }
    CSessionList& Sessions() { return sessions_; }
    bool ProcessEnded() const { return exit_.Ended(); }
    // Replies to another program's access-code request: through the peer for
    // the peer's own requests, else through the window system.
    void SendAccessCodeReply(WindowHandle requester, std::int32_t code) override;
    void SetProgramFolder(std::filesystem::path folder) { programFolder_ = std::move(folder); }
    // The waits between tries to reconnect (tests shorten them). Set before
    // the console is shown.
    void SetReconnectLimits(const ReconnectLimits& limits) { reconnectLimits_ = limits; }

    // While the console is shown and its connection was lost.
    bool RestoreCredentials() override;
    bool SignInAgain(int messageId) override;
    std::shared_ptr<ConnectionAttempt> NewAttempt() override;

    std::string password;
    std::string supporterId;
    std::string accessToken;
    CConnectProgressDlg* activeProgressDialog = nullptr;
    int signedIn = 0;
    WindowHandle handoverWindow = 0;

private:
    // Remembers that the process was ended, for a ProcessExit that returns.
    // Set on the receive thread, polled on the UI thread.
    class TrackedExit final : public ProcessExit {
    public:
        explicit TrackedExit(ProcessExit& target) : target_(target) {}
        void EndProcess(int status) override {
            ended_ = true;
            target_.EndProcess(status);
        }
        bool Ended() const { return ended_; }

    private:
        ProcessExit& target_;
        std::atomic<bool> ended_{false};
    };

    // One attempt; false when the process has been ended.
    bool RunAttempt();
    // The failure message with the attempt's record as its details.
    void ShowFailure(int stringId);

    TrackedExit exit_;
    Registry& registry_;
    std::optional<std::string> uriToken_;
    // Whether this attempt's token was handed over (window or URI): a failed
    // hand-over ends the program.
    bool attemptHandedOver_ = false;
    CSignInDlg* signInDialog_ = nullptr;  // while one is shown
    bool consoleBehind_ = false;          // signing in again for an open console
    ConsolePeer* peer_ = nullptr;
    SecretStore* secrets_ = nullptr;
    DesktopNotifier* notifier_ = nullptr;
    std::filesystem::path programFolder_;
    ReconnectLimits reconnectLimits_;
    std::unique_ptr<WindowSystem> windows_;
    ConnectionJournal journal_;
    // Destroyed in reverse: the client first (its receive thread may still
    // deliver to the bridge until then), then the bridge, then the list.
    CSessionList sessions_;
    std::unique_ptr<ConsoleEventBridge> bridge_;
    CSessionClient client_;
};
