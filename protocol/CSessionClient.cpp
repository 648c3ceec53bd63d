/*
 * Runs the console's connection to the relay server. A worker thread per attempt connects,
 * exchanges a key and signs in. After sign-in, a sender thread carries queued requests while a
 * receive thread reads what the relay sends. Each step is framed by BeginStep and then StepDone or
 * FailStep, which write the outcome into record_ and, when the attempt ends, into the journal.
 * attemptMutex_ guards the current attempt and worker, credentialsMutex_ the credentials and
 * server target, sendMutex_ the sending side, and consoleMutex_ the console and stopping_ flag.
 * SignIn needs an attempt made current by Connect.
 */
#include "protocol/CSessionClient.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/Registry.h"
#include "platform/ResourceLibrary.h"
#include "platform/SocketError.h"
#include "protocol/ConnectionJournal.h"
#include "protocol/ReceiveThread.h"
#include "resources/ResourceIds.h"
#include "session/CSessionRecord.h"
#include "transport/SocketStream.h"

namespace {

// A timed-out socket call can report any of these three codes, so all count as a timeout.
bool IsTimeout(int error) {
    return error == ETIMEDOUT || error == EAGAIN || error == EWOULDBLOCK;
}

// Stock words for a failed step that brings no text of its own; None falls through to "failed".
const char* FailureWords(StepFailure failure) {
    switch (failure) {
        case StepFailure::Unreachable:
            return "the relay server could not be reached";
        case StepFailure::Broken:
            return "the connection broke";
        case StepFailure::TimedOut:
            return "no answer in time";
        case StepFailure::Refused:
            return "refused by the relay server";
        case StepFailure::Declined:
            return "declined by the supporter";
        case StepFailure::Cancelled:
            return "cancelled";
        case StepFailure::None:
            break;
    }
    return "failed";
}

std::string ReplyCode(std::int16_t code) {
    return "reply code " + std::to_string(code);
}

}  // namespace

// When the socket library cannot start, the process is ended at once with exit code 0.
CSessionClient::CSessionClient(ProcessExit& processExit) : processExit_(processExit) {
    channel_.SetConnectionRecord(&record_);
    if (!StartupSockets()) {
        processExit_.EndProcess(0);
    }
}

// Order matters here. stopping_ and the notify release WaitForConsole, so a ConnectionBroken in
// progress does not wait for a console forever. Queued requests are flushed before Close. The
// worker is taken out under attemptMutex_ but joined outside it, because its BeginAttempt takes
// that same lock.
CSessionClient::~CSessionClient() {
    {
        std::lock_guard lock(consoleMutex_);
        stopping_ = true;
    }
    consoleSet_.notify_all();
    std::thread worker;
    {
        std::lock_guard lock(attemptMutex_);
        if (attempt_) {
            attempt_->Cancel();
        }
        worker = std::move(worker_);
    }
    sender_.Flush();
    Close();
    sender_.Stop();
    if (worker.joinable()) {
        worker.join();
    }
    if (receiveThread_.joinable()) {
        receiveThread_.join();
    }
}

bool CSessionClient::SetCredentials(std::string supporterId, std::string password,
                                    std::string accessToken) {
    std::lock_guard lock(credentialsMutex_);
    supporterId_ = std::move(supporterId);
    password_ = std::move(password);
    accessToken_ = std::move(accessToken);
    return true;
}

CSessionClient::Credentials CSessionClient::CurrentCredentials() const {
    std::lock_guard lock(credentialsMutex_);
    return {supporterId_, password_, accessToken_};
}

void CSessionClient::StartAttempt(std::shared_ptr<ConnectionAttempt> attempt,
                                  std::function<void()> steps) {
    std::lock_guard lock(attemptMutex_);
    // Each new worker takes over the previous one and joins it first, so attempts run strictly one
    // after another and the caller never blocks.
    worker_ = std::thread([this, previous = std::move(worker_), attempt = std::move(attempt),
                           steps = std::move(steps)]() mutable {
        // A cancelled attempt may still be unwinding (a name look-up cannot be
        // interrupted); this one waits for it here, never the caller.
        if (previous.joinable()) {
            previous.join();
        }
        if (attempt->IsCancelled()) {
            return;
        }
        // The attempt becomes current only here, after the previous worker is gone, so an older
        // attempt cannot overwrite it.
        BeginAttempt(std::move(attempt));
        steps();
    });
}

bool CSessionClient::CancelAttempt(ConnectionAttempt& attempt) {
    // When Cancel refuses, the connection is left open.
    if (!attempt.Cancel()) {
        return false;
    }
    // Connect looks at the attempt after making its socket, so whichever
    // comes first, no connection of a given-up attempt stays open.
    Close();
    return true;
}

void CSessionClient::BeginAttempt(std::shared_ptr<ConnectionAttempt> attempt) {
    std::lock_guard lock(attemptMutex_);
    attempt_ = std::move(attempt);
    // attemptBegun_ tells the next Connect to use this attempt rather than make its own.
    attemptBegun_ = true;
}

std::shared_ptr<ConnectionAttempt> CSessionClient::CurrentAttempt() const {
    std::lock_guard lock(attemptMutex_);
    return attempt_;
}

void CSessionClient::SetConsole(ConsoleEvents* console) {
    {
        std::lock_guard lock(consoleMutex_);
        console_ = console;
    }
    consoleSet_.notify_all();
}

ConsoleEvents* CSessionClient::WaitForConsole() {
    std::unique_lock lock(consoleMutex_);
    // Stopping wins: the result is null even when a console was set.
    consoleSet_.wait(lock, [this] { return console_ != nullptr || stopping_; });
    return stopping_ ? nullptr : console_;
}

void CSessionClient::SetServerOverride(std::string address, std::uint16_t port) {
    const std::lock_guard lock(credentialsMutex_);
    serverOverride_ = std::move(address);
    // An empty override goes back to the built-in address with kServerPort, ignoring `port`.
    serverPort_ = serverOverride_.empty() ? kServerPort : port;
}

std::string CSessionClient::GetSupporterId() const {
    std::lock_guard lock(credentialsMutex_);
    return supporterId_;
}
std::string CSessionClient::GetPassword() const {
    std::lock_guard lock(credentialsMutex_);
    return password_;
}
std::string CSessionClient::GetAccountText() const {
    return accountText_;
}

std::string CSessionClient::GetCategoryName(int index) const {
    // An out-of-range index gives an empty name instead of failing.
    if (index < 0 || index >= CategoryCount()) {
        return {};
    }
    return categories_[static_cast<std::size_t>(index)].name;
}

std::int32_t CSessionClient::FindCategoryId(std::string_view name) const {
    const auto found = std::ranges::find(categories_, name, &CategoryEntry::name);
    // The first category with exactly that name wins; an unknown name gives ID 0.
    return found == categories_.end() ? 0 : found->id;
}

std::string CSessionClient::ServerAddress() {
    return Resources().LoadString(IDS_SERVER_ADDRESS, kServerAddressBufferSize);
}

std::pair<std::string, std::uint16_t> CSessionClient::ServerTarget() const {
    std::string address;
    std::uint16_t port = 0;
    {
        const std::lock_guard lock(credentialsMutex_);
        address = serverOverride_;
        port = serverPort_;
    }
    // The override is copied under the lock; the resource string is loaded outside it.
    return {address.empty() ? ServerAddress() : std::move(address), port};
}

std::string CSessionClient::ServerText() const {
    const auto [host, port] = ServerTarget();
    // A bare IPv6 address gets brackets to keep the port apart: "::1" with 5000 gives
    // "[::1]:5000", and "host" gives "host:5000". An empty host has no colon, so front() is never
    // read.
    const bool ipv6 = host.find(':') != std::string::npos && host.front() != '[';
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool CSessionClient::ConnectServer(const ConnectionAttempt& attempt) {
    if (!channel_.CreateSocket(SOCK_STREAM)) {
        return false;
    }
    // A cancel that came before the socket was made found nothing to close.
    if (attempt.IsCancelled()) {
        Close();
        SetSocketError(ECANCELED);
        return false;
    }
    channel_.SetCancelSignal(&attempt.Signal());
    channel_.SetProxyAuthenticator(attempt.ProxyCredentialSource());
    channel_.SetDeadlines(deadlines_);
    channel_.SetupProxy(ProxyTunnel, nullptr, true, false, true, HKEY_CURRENT_USER, "");
    const auto [address, port] = ServerTarget();
    return channel_.ConnectTarget(address, port);
}

void CSessionClient::BeginStep(const char* name) {
    stepName_ = name;
    record_.BeginStep(name);
}

bool CSessionClient::StepDone() {
    record_.EndStep(0, {});
    return true;
}

bool CSessionClient::FailStep(StepFailure failure, int error, std::string why) {
    // A failure after a cancel is recorded as Cancelled with the stock words, whatever actually
    // broke.
    if (const auto attempt = CurrentAttempt(); attempt && attempt->IsCancelled()) {
        failure = StepFailure::Cancelled;
        why.clear();
    }
    lastFailure_ = failure;
    const std::string outcome = why.empty() ? FailureWords(failure) : std::move(why);
    const bool connectionFailed = failure == StepFailure::Unreachable ||
                                  failure == StepFailure::Broken ||
                                  failure == StepFailure::TimedOut;
    // Only connection failures keep their error number in the record; refusals and declines record
    // 0.
    record_.EndStep(connectionFailed ? error : 0, outcome);
    // Example: a refused version check journals "version check failed: refused by the relay server
    // (reply code 3)".
    FinishAttempt(std::string(stepName_) + " failed: " + outcome);
    // The error is set last, after the record and journal writes, so it is what a caller reads
    // after the false return.
    SetSocketError(error);
    return false;
}

bool CSessionClient::ConnectionFailed() {
    const int error = GetSocketError();
    return FailStep(IsTimeout(error) ? StepFailure::TimedOut : StepFailure::Broken, error);
}

void CSessionClient::FinishAttempt(std::string result) {
    record_.Finish(std::move(result));
    if (journal_ != nullptr) {
        journal_->Add(record_.Snapshot());
    }
}

bool CSessionClient::Connect() {
    std::shared_ptr<ConnectionAttempt> attempt;
    {
        std::lock_guard lock(attemptMutex_);
        // A worker's BeginAttempt hands its attempt over once. A direct Connect, or a second
        // Connect, makes a fresh attempt.
        if (!attemptBegun_ || !attempt_) {
            attempt_ = std::make_shared<ConnectionAttempt>();
        }
        attemptBegun_ = false;
        attempt = attempt_;
    }
    // The receive thread of an earlier sign-in ends with its connection, and
    // must be gone before a new connection could be mistaken for its own.
    Close();
    if (receiveThread_.joinable()) {
        receiveThread_.join();
    }
    lastFailure_ = StepFailure::None;
    record_.Begin(ServerText());
    stepName_ = "connect";
    if (!ConnectServer(*attempt)) {
        const int error = GetSocketError();
        return FailStep(StepFailure::Unreachable, error, "no way to the relay server stood");
    }
    // A key exchange that fails ends the attempt here: nothing more is sent,
    // so no record ever leaves under a key the relay did not give.
    BeginStep("key exchange");
    if (!channel_.OpenChannel(RequestSessionKey, nullptr, nullptr)) {
        const int error = GetSocketError();
        Close();
        // A timeout fails as TimedOut and anything else as Unreachable. EPROTO gets its own words;
        // other errors use the stock words.
        return FailStep(IsTimeout(error) ? StepFailure::TimedOut : StepFailure::Unreachable, error,
                        error == EPROTO ? "the relay's key did not unwrap" : "");
    }
    return StepDone();
}

bool CSessionClient::CheckVersion() {
    BeginStep("version check");
    if (!SendRecord(BuildCodeRecord<kCodeRecordSize>(MSG_HELLO))) {
        return ConnectionFailed();
    }
    Record<kCodeRecordSize> reply{};
    if (!Receive(reply.data(), reply.size())) {
        return ConnectionFailed();
    }
    // Any reply but MSG_HELLO_OK closes the connection and fails as a refusal that names the code.
    if (RecordCode(reply) != MSG_HELLO_OK) {
        Close();
        return FailStep(StepFailure::Refused, 0,
                        "refused by the relay server (" + ReplyCode(RecordCode(reply)) + ")");
    }
    return StepDone();
}

bool CSessionClient::SignIn() {
    const std::shared_ptr<ConnectionAttempt> attempt = CurrentAttempt();
    if (!attempt) {
        return false;  // no Connect before
    }
    BeginStep("sign-in");
    const Credentials credentials = CurrentCredentials();
    // A stored access token takes precedence; the ID and password are sent only when there is
    // none.
    auto request = credentials.accessToken.empty()
                       ? BuildSignIn({credentials.supporterId, credentials.password}, codePage_)
                       : BuildSignInToken({credentials.accessToken}, codePage_);
    if (!SendRecord(request)) {
        return ConnectionFailed();
    }
    Record<kSignInRecordSize> reply{};
    if (!Receive(reply.data(), reply.size())) {
        return ConnectionFailed();
    }
    const std::int16_t firstCode = RecordCode(reply);
    // Either confirm code asks the supporter. The answer goes back on the same request with the
    // matching code: A with A, B with B.
    if (firstCode == MSG_CONFIRM_A || firstCode == MSG_CONFIRM_B) {
        const std::string question =
            Resources().LoadString(IDS_CONFIRM_SIGN_IN, kQuestionBufferSize);
        SignInPrompt* prompt = attempt->Prompt();
        // A missing prompt counts as a decline.
        if (prompt == nullptr || !prompt->ConfirmSignIn(question)) {
            Close();
            return FailStep(StepFailure::Declined);
        }
        request =
            BuildConfirmed(request, firstCode == MSG_CONFIRM_A ? MSG_CONFIRMED_A : MSG_CONFIRMED_B);
        reply = {};
        if (!SendRecord(request) || !Receive(reply.data(), reply.size())) {
            return ConnectionFailed();
        }
    }
    if (RecordCode(reply) != MSG_SIGN_IN_OK) {
        Close();
        return FailStep(StepFailure::Refused, 0,
                        "refused by the relay server (" + ReplyCode(RecordCode(reply)) + ")");
    }
    const SignInReply signedIn = ParseSignInOk(reply, codePage_);
    namedSessionMode_ = signedIn.namedSessionMode;
    // Copied because it may be filled in from the request further down.
    std::string confirmedId = signedIn.confirmedId;

    // Steps 6 to 10 keep the connection open on a wrong reply, as the relay
    // protocol has it; the attempt fails all the same.
    const auto outOfOrder = [this](std::int16_t code) {
        return FailStep(StepFailure::Refused, 0, "unexpected " + ReplyCode(code));
    };
    if (!SendRecord(BuildCodeRecord<kCodeRecordSize>(MSG_ACCOUNT_TEXT_QUERY))) {
        return ConnectionFailed();
    }
    Record<kSignInRecordSize> account{};
    if (!Receive(account.data(), account.size())) {
        return ConnectionFailed();
    }
    if (RecordCode(account) != MSG_ACCOUNT_TEXT) {
        return outOfOrder(RecordCode(account));
    }
    accountText_ = ParseAccountText(account, codePage_).text;

    if (!SendRecord(BuildCodeRecord<kCodeRecordSize>(MSG_CATEGORY_COUNT_QUERY))) {
        return ConnectionFailed();
    }
    Record<kCategoryCountSize> count{};
    if (!Receive(count.data(), count.size())) {
        return ConnectionFailed();
    }
    if (RecordCode(count) != MSG_CATEGORY_COUNT) {
        return outOfOrder(RecordCode(count));
    }
    if (!SendRecord(BuildCodeRecord<kCategoryRecordSize>(MSG_CATEGORY))) {
        return ConnectionFailed();
    }
    // wrongCode tells a reply that is out of order apart from a broken connection.
    if (std::optional<std::int16_t> wrongCode;
        !ReceiveCategories(ParseCategoryCount(count).count, wrongCode)) {
        return wrongCode ? outOfOrder(*wrongCode) : ConnectionFailed();
    }
    if (!SendRecord(BuildCodeRecord<kEventRecordSize>(MSG_CONSOLE_READY))) {
        return ConnectionFailed();
    }
    // The one moment the attempt settles: given up until now, it ends here
    // and no receive thread ever reads this connection; otherwise a cancel no
    // longer applies.
    if (!attempt->Commit()) {
        Close();
        return FailStep(StepFailure::Cancelled, ECANCELED);
    }
    if (confirmedId.empty()) {
        // The text the request carried: the token, or the ID (whose field
        // ends before the password's).
        confirmedId = credentials.accessToken.empty()
                          ? ParseSignIn(request, codePage_).supporterId
                          : ParseSignInToken(request, codePage_).accessToken;
    }
    {
        std::lock_guard lock(credentialsMutex_);
        // The ID the relay confirmed, or else the one sent, replaces the stored supporter ID.
        supporterId_ = std::move(confirmedId);
    }
    StepDone();
    FinishAttempt("signed in");
    // From here on requests leave on the sender's thread; a relay that stops
    // taking them breaks the connection after the deadline.
    channel_.SetSendTimeout(sendDeadline_);
    // Without the system's watch (it cannot fail on a connected TCP socket)
    // a dead connection would still be found by the next request's deadline.
    static_cast<void>(channel_.SetKeepAlive(keepAlive_));
    // The sender starts only after sign-in, so every queued request goes out through SendRequest
    // under sendMutex_.
    sender_.Start([this](const RequestSender::Request& queued) { return SendRequest(queued); });
    // From here on the relay speaks when it has something to say.
    channel_.SetReplyDeadline(std::chrono::milliseconds(0));
    // The receive thread starts last, after the reply deadline is lifted, so it waits on the relay
    // with no time limit.
    receiveThread_ = std::thread([this] { ReceiveThread::Run(*this); });
    return true;
}

bool CSessionClient::ReceiveCategories(std::int32_t count, std::optional<std::int16_t>& wrongCode) {
    categories_.clear();
    // categories_ was cleared first, so a zero or negative count, or any failure below, leaves the
    // list empty.
    if (count <= 0) {
        return true;
    }
    // The count comes from the server: grow as records arrive rather than
    // trusting it with one allocation.
    std::vector<CategoryEntry> received;
    for (std::int32_t i = 0; i < count; ++i) {
        Record<kCategoryRecordSize> record{};
        if (!Receive(record.data(), record.size())) {
            return false;
        }
        if (RecordCode(record) != MSG_CATEGORY) {
            wrongCode = RecordCode(record);
            return false;
        }
        received.push_back(ParseCategory(record, codePage_));
    }
    // The list is replaced only once every record has arrived.
    categories_ = std::move(received);
    return true;
}

bool CSessionClient::SendLocked(const void* record, std::size_t size) {
    return channel_.SendBlock(record, size, false);
}

bool CSessionClient::Send(const void* record, std::size_t size) {
    // sendMutex_ keeps a direct Send from interleaving its bytes with a request's blocks.
    std::lock_guard lock(sendMutex_);
    return SendLocked(record, size);
}

bool CSessionClient::SendRequest(const RequestSender::Request& request) {
    std::lock_guard lock(sendMutex_);
    for (const RequestSender::Block& block : request) {
        // A request's blocks go out together. One failed block closes the connection, after which
        // QueueRequest refuses every later request.
        if (!SendLocked(block.data(), block.size())) {
            Close();
            return false;
        }
    }
    return true;
}

bool CSessionClient::QueueRequest(RequestSender::Request request) {
    // A connection closed from here already, or broken by a failed request,
    // takes nothing more.
    if (!channel_.IsOpen()) {
        SetSocketError(ENOTCONN);
        return false;
    }
    return sender_.Queue(std::move(request));
}

void CSessionClient::ConnectionBroken() {
    const int error = GetSocketError();
    Close();
    sender_.Stop();  // requests made from now on are refused
    bool stopping = false;
    {
        std::lock_guard lock(consoleMutex_);
        stopping = stopping_;
    }
    // A break while the client is shutting down is not journalled as a lost connection.
    if (journal_ != nullptr && !stopping) {
        journal_->Note("connection to " + ServerText() + " ended after sign-in: " +
                       (error != 0 ? SocketErrorText(error) : std::string("closed")));
    }
    // When the console takes the loss (ConnectionLost returns true), the process keeps running.
    // Otherwise, including while stopping, it ends with code 0.
    if (ConsoleEvents* console = WaitForConsole();
        console != nullptr && console->ConnectionLost()) {
        return;
    }
    processExit_.EndProcess(0);
}

bool CSessionClient::SignsInByToken() const {
    std::lock_guard lock(credentialsMutex_);
    return !accessToken_.empty();
}

void CSessionClient::FinishRequests() {
    sender_.Flush();
}

bool CSessionClient::Receive(void* buffer, std::size_t size) {
    return channel_.ReceiveBlock(buffer, size, false, false);
}

void CSessionClient::Close() {
    channel_.CloseSocket();
}

bool CSessionClient::RequestNewCode() {
    // Each request builder goes through QueueRequest, which refuses with ENOTCONN once the channel
    // is closed.
    return QueueRequest({Block(BuildCodeRecord<kEventRecordSize>(MSG_NEW_CODE))});
}

bool CSessionClient::CreateNamedSession(std::string_view name) {
    return QueueRequest({Block(BuildNewNamedSession({std::string(name)}, codePage_))});
}

bool CSessionClient::DeleteSession(std::int32_t id) {
    return QueueRequest({Block(BuildSessionIdRequest(MSG_DELETE_SESSION, {id}))});
}

bool CSessionClient::ReportViewerStarted(std::int32_t id) {
    return QueueRequest({Block(BuildSessionIdRequest(MSG_VIEWER_STARTED, {id}))});
}

bool CSessionClient::ReportExpiry(std::int32_t serverTag, std::string_view expiredText) {
    return QueueRequest(
        {Block(BuildExpiryReport({serverTag, std::string(expiredText)}, codePage_))});
}

bool CSessionClient::SendDetails(const CSessionRecord& record) {
    SessionDetails details;
    details.serverTag = record.ServerTag();
    details.id = record.Id();
    details.info1 = record.Info1();
    details.info2 = record.Info2();
    details.info3 = record.Info3();
    details.peerText = record.PeerText();
    details.onlineText = record.OnlineText();
    details.expiredText = record.ExpiredText();
    // A category name not in the list sends ID 0.
    details.categoryId = FindCategoryId(record.Category());
    details.choice = record.Choice();
    // The memo goes as code-page bytes; its length counts those.
    const std::string memo = codePage_.ToWire(record.Memo());
    // Example: a memo of 12 code-page bytes gives a header length of 12, whatever its length in
    // characters.
    const auto header = BuildDetailsHeader({static_cast<std::int32_t>(memo.size())});
    const auto body = BuildDetails(details, codePage_);

    // Header, body and memo go as three blocks of one request, sent back to back under sendMutex_.
    return QueueRequest({Block(header), Block(body), {memo.begin(), memo.end()}});
}
