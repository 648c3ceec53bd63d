#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "protocol/ConnectionAttempt.h"
#include "protocol/ConsoleEvents.h"
#include "protocol/MessageRecords.h"
#include "protocol/RequestSender.h"
#include "protocol/WireCodePage.h"
#include "transport/ConnectionRecord.h"
#include "transport/SecureChannel.h"

class CSessionRecord;
class ConnectionJournal;

// Why the last connection step failed.
enum class StepFailure {
    None,
    Unreachable,  // no way to the relay stood, or the key exchange failed
    Broken,       // the connection broke while the step waited on it
    TimedOut,     // the relay did not answer within the step's deadline
    Refused,      // the relay refused (version, credentials) or answered out of order
    Declined,     // the supporter declined the sign-in the relay questioned
    Cancelled,    // the attempt was given up (CancelAttempt) while the step ran
};

// The console's side of the conversation with the relay server: credentials,
// the three connection steps, what sign-in returned, one operation per
// request, and the receive thread.
//
// Threads: the connection steps of one attempt run on one worker thread
// (StartAttempt), and attempts never overlap. After sign-in the receive
// thread is the only receiver, and requests may come from any thread without
// waiting for the network: they leave through the request sender's thread in
// the order made, and one lock makes each request, and the three blocks of
// SendDetails, go out as one unit. Close and CancelAttempt may be called from
// any thread at any time; a step blocked on the network then returns false.
// The credentials may be set and read from any thread.
//
// A broken connection (a failed receive, the relay's hang-up, or a request
// that could not leave within the send deadline) always ends in
// ConnectionBroken, on the receive thread. A new attempt may then connect
// and sign in again on the same client.
class CSessionClient {
public:
    static constexpr std::uint16_t kServerPort = 443;
    static constexpr std::size_t kServerAddressBufferSize = 16;  // at most 15 characters
    static constexpr std::size_t kQuestionBufferSize = 100;
    // How long a request may wait for the relay to take any byte of it
    // before the connection counts as broken.
    static constexpr std::chrono::milliseconds kSendDeadline{30000};

    // Starts the socket library; when that fails the process ends with status 0.
    explicit CSessionClient(ProcessExit& processExit = ProcessExit::Immediate());
    // Gives up a running attempt; lets the requests made so far leave (each
    // bounded by the send deadline), closes the connection and waits for the
    // connection worker, the request sender and the receive thread to stop.
    ~CSessionClient();
    CSessionClient(const CSessionClient&) = delete;
    CSessionClient& operator=(const CSessionClient&) = delete;

    bool SetCredentials(std::string supporterId, std::string password, std::string accessToken);
    // The console that receives events. Deliveries that arrive before it is
    // set wait until it is.
    void SetConsole(ConsoleEvents* console);
    // The code page of every text on the wire (Windows-1252 until set). Set
    // before connecting; the receive thread reads it afterwards.
    void SetCodePage(WireCodePage codePage) { codePage_ = std::move(codePage); }
    const WireCodePage& CodePage() const { return codePage_; }
    // Where to connect instead of string 102 at port 443 (development and
    // tests). An empty address restores the default.
    void SetServerOverride(std::string address, std::uint16_t port);
    // Replaces kSendDeadline (tests). Set before signing in.
    void SetSendDeadline(std::chrono::milliseconds deadline) { sendDeadline_ = deadline; }
    // After sign-in a connection that has died without a word is found when
    // idle within about 70 s (the relay protocol has no keep-alive record of
    // its own), and at once a request has gone unacknowledged for the send
    // deadline. The receive thread then sees the connection broken.
    static constexpr KeepAlive kKeepAlive{std::chrono::seconds(60), std::chrono::seconds(10), 3,
                                          kSendDeadline};
    // Replaces kKeepAlive (tests). Set before signing in.
    void SetKeepAlive(const KeepAlive& keepAlive) { keepAlive_ = keepAlive; }

    // How long each network step may wait: a TCP connect per address 15 s,
    // each proxy handshake reply 15 s, each reply of the key exchange, the
    // version check and the sign-in exchange 30 s. The receive thread waits
    // without a deadline. Set before connecting (tests shorten them).
    static constexpr ConnectionDeadlines kDeadlines{
        std::chrono::seconds(15), std::chrono::seconds(15), std::chrono::seconds(30)};
    void SetDeadlines(const ConnectionDeadlines& deadlines) { deadlines_ = deadlines; }

    std::string GetSupporterId() const;
    std::string GetPassword() const;
    // Whether the credentials are a handed-over token (used once, so a lost
    // connection cannot sign in with them again).
    bool SignsInByToken() const;
    std::string GetAccountText() const;
    std::int16_t NamedSessionMode() const { return namedSessionMode_; }
    int CategoryCount() const { return static_cast<int>(categories_.size()); }
    // The name of category `index`; empty when there is no such category.
    std::string GetCategoryName(int index) const;
    // The id of the first category (in the order received) named exactly
    // `name`; 0 when none is.
    std::int32_t FindCategoryId(std::string_view name) const;

    // Runs `steps` (which call Connect, CheckVersion and SignIn) on a new
    // connection worker thread for `attempt`, once the worker of the attempt
    // before has ended: attempts never overlap, and the caller never waits.
    void StartAttempt(std::shared_ptr<ConnectionAttempt> attempt, std::function<void()> steps);
    // Gives `attempt` up: its proxy discovery ends and the connection is
    // closed, so a step blocked on the network returns at once. False when
    // the attempt has signed in already; then nothing changes.
    bool CancelAttempt(ConnectionAttempt& attempt);
    // For callers that run the steps on their own thread: the next Connect
    // and the steps after it belong to `attempt` (its prompt answers, its
    // cancel ends them). Without it, Connect begins an attempt of its own
    // with no prompt.
    void BeginAttempt(std::shared_ptr<ConnectionAttempt> attempt);

    // The connection steps, in this order, on the connection worker thread.
    // SignIn starts the receive thread only when the attempt, not given up
    // by then, commits; a cancel after that no longer applies. Each attempt
    // (Connect to the end of SignIn, or to the step that fails) is recorded:
    // see LastAttempt, and the journal.
    bool Connect();
    bool CheckVersion();
    bool SignIn();

    // Why the last step that failed did; None after a success.
    StepFailure LastFailure() const { return lastFailure_.load(); }
    // The attempt under way, or the last one.
    const ConnectionRecord& AttemptRecord() const { return record_; }
    RecordedAttempt LastAttempt() const { return record_.Snapshot(); }
    // Where finished attempts are written (not owned; null: nowhere). Set
    // before connecting.
    void SetJournal(ConnectionJournal* journal) { journal_ = journal; }
    ConnectionJournal* Journal() const { return journal_; }
    // The relay's address and port as connected to ("host:port").
    std::string ServerText() const;

    // Transport primitives: one unframed block each. Send waits for the
    // network; the connection steps use it, requests never do.
    bool Send(const void* record, std::size_t size);
    bool Receive(void* buffer, std::size_t size);
    void Close();

    // Requests, queued for the request sender; they return at once. Each
    // reports whether it was queued on a signed-in connection that has not
    // failed; a request that then cannot leave breaks the connection.
    bool RequestNewCode();
    bool CreateNamedSession(std::string_view name);
    bool DeleteSession(std::int32_t id);
    bool ReportViewerStarted(std::int32_t id);
    bool ReportExpiry(std::int32_t serverTag, std::string_view expiredText);
    bool SendDetails(const CSessionRecord& record);

    // The relay's address: string 102, cut to 15 characters.
    static std::string ServerAddress();

    // For the receive thread: blocks until a console is set (or the client is
    // being destroyed, then null).
    ConsoleEvents* WaitForConsole();
    ProcessExit& Exit() { return processExit_; }
    // For the receive thread, the one way a broken connection ends: closes
    // it, then tells the console (once one is set); unless the console
    // carries on without it, the process ends with status 0.
    void ConnectionBroken();
    // For the receive thread before it ends the process otherwise: waits
    // until the requests made so far have left or the connection failed.
    void FinishRequests();

private:
    struct Credentials {
        std::string supporterId;
        std::string password;
        std::string accessToken;
    };
    Credentials CurrentCredentials() const;
    std::shared_ptr<ConnectionAttempt> CurrentAttempt() const;
    bool ConnectServer(const ConnectionAttempt& attempt);
    // The relay's address (the override or string 102) and port.
    std::pair<std::string, std::uint16_t> ServerTarget() const;
    bool SendLocked(const void* record, std::size_t size);
    template <std::size_t N>
    bool SendRecord(const Record<N>& record) {
        return Send(record.data(), record.size());
    }
    template <std::size_t N>
    static RequestSender::Block Block(const Record<N>& record) {
        return {record.begin(), record.end()};
    }
    // Sends one request's blocks under the send lock; a failure closes the
    // connection, which the receive thread then finds broken.
    bool SendRequest(const RequestSender::Request& request);
    bool QueueRequest(RequestSender::Request request);
    // False when a receive fails, or a record of another code (wrongCode) comes.
    bool ReceiveCategories(std::int32_t count, std::optional<std::int16_t>& wrongCode);
    // Step bookkeeping: a step begins, succeeds, or fails (which ends the
    // attempt); each returns what the step returns.
    void BeginStep(const char* name);
    bool StepDone();
    bool FailStep(StepFailure failure, int error = 0, std::string why = {});
    // A send or receive of the step failed: broken, or timed out.
    bool ConnectionFailed();
    void FinishAttempt(std::string result);

    ProcessExit& processExit_;
    WireCodePage codePage_;
    std::int16_t namedSessionMode_ = 0;
    std::vector<CategoryEntry> categories_;
    std::string accountText_;
    // Guards the three credentials and the server override: set on the UI
    // thread for the next attempt while a cancelled worker may still read them.
    mutable std::mutex credentialsMutex_;
    std::string supporterId_;
    std::string password_;
    std::string accessToken_;
    std::string serverOverride_;
    std::uint16_t serverPort_ = kServerPort;
    ConnectionDeadlines deadlines_ = kDeadlines;

    mutable std::mutex attemptMutex_;  // guards attempt_, attemptBegun_ and worker_
    std::shared_ptr<ConnectionAttempt> attempt_;
    bool attemptBegun_ = false;  // attempt_ waits for its Connect
    std::thread worker_;         // the latest attempt's; it joins the one before

    ConnectionJournal* journal_ = nullptr;
    ConnectionRecord record_;
    const char* stepName_ = "";
    std::atomic<StepFailure> lastFailure_{StepFailure::None};

    std::mutex consoleMutex_;
    std::condition_variable consoleSet_;
    ConsoleEvents* console_ = nullptr;
    bool stopping_ = false;

    std::mutex sendMutex_;
    SecureChannel channel_;
    std::chrono::milliseconds sendDeadline_ = kSendDeadline;
    KeepAlive keepAlive_ = kKeepAlive;
    RequestSender sender_;  // running from sign-in on
    std::thread receiveThread_;
};
