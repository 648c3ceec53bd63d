#include "protocol/CSessionClient.h"

#include <algorithm>
#include <cerrno>

#include "platform/Registry.h"
#include "platform/ResourceLibrary.h"
#include "platform/SocketError.h"
#include "protocol/ReceiveThread.h"
#include "resources/ResourceIds.h"
#include "session/CSessionRecord.h"
#include "transport/SocketStream.h"

CSessionClient::CSessionClient(ProcessExit& processExit) : processExit_(processExit) {
    if (!StartupSockets()) {
        processExit_.EndProcess(0);
    }
}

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
    Close();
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
        BeginAttempt(std::move(attempt));
        steps();
    });
}

bool CSessionClient::CancelAttempt(ConnectionAttempt& attempt) {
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
    consoleSet_.wait(lock, [this] { return console_ != nullptr || stopping_; });
    return stopping_ ? nullptr : console_;
}

void CSessionClient::SetServerOverride(std::string address, std::uint16_t port) {
    serverOverride_ = std::move(address);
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
    if (index < 0 || index >= CategoryCount()) {
        return {};
    }
    return categories_[static_cast<std::size_t>(index)].name;
}

std::int32_t CSessionClient::FindCategoryId(std::string_view name) const {
    const auto found = std::ranges::find(categories_, name, &CategoryEntry::name);
    return found == categories_.end() ? 0 : found->id;
}

std::string CSessionClient::ServerAddress() {
    return Resources().LoadString(IDS_SERVER_ADDRESS, kServerAddressBufferSize);
}

bool CSessionClient::ConnectServer(std::uint16_t port, const ConnectionAttempt& attempt) {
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
    channel_.SetupProxy(ProxyTunnel, nullptr, true, false, true, HKEY_CURRENT_USER, "");
    const std::string address = serverOverride_.empty() ? ServerAddress() : serverOverride_;
    return channel_.ConnectTarget(address, port);
}

bool CSessionClient::Connect() {
    std::shared_ptr<ConnectionAttempt> attempt;
    {
        std::lock_guard lock(attemptMutex_);
        if (!attemptBegun_ || !attempt_) {
            attempt_ = std::make_shared<ConnectionAttempt>();
        }
        attemptBegun_ = false;
        attempt = attempt_;
    }
    if (!ConnectServer(serverPort_, *attempt)) {
        return false;
    }
    // A key exchange that fails ends the attempt here: nothing more is sent,
    // so no record ever leaves under a key the relay did not give.
    if (!channel_.OpenChannel(RequestSessionKey, nullptr, nullptr)) {
        Close();  // leaves the exchange's reason in the socket error
        return false;
    }
    return true;
}

bool CSessionClient::CheckVersion() {
    if (!SendRecord(BuildCodeRecord<kCodeRecordSize>(MSG_HELLO))) {
        return false;
    }
    Record<kCodeRecordSize> reply{};
    if (!Receive(reply.data(), reply.size())) {
        return false;
    }
    if (RecordCode(reply) != MSG_HELLO_OK) {
        Close();
        return false;
    }
    return true;
}

bool CSessionClient::SignIn() {
    const std::shared_ptr<ConnectionAttempt> attempt = CurrentAttempt();
    if (!attempt) {
        return false;  // no Connect before
    }
    const Credentials credentials = CurrentCredentials();
    auto request = credentials.accessToken.empty()
                       ? BuildSignIn({credentials.supporterId, credentials.password}, codePage_)
                       : BuildSignInToken({credentials.accessToken}, codePage_);
    if (!SendRecord(request)) {
        return false;
    }
    Record<kSignInRecordSize> reply{};
    if (!Receive(reply.data(), reply.size())) {
        return false;
    }
    const std::int16_t firstCode = RecordCode(reply);
    if (firstCode == MSG_CONFIRM_A || firstCode == MSG_CONFIRM_B) {
        const std::string question =
            Resources().LoadString(IDS_CONFIRM_SIGN_IN, kQuestionBufferSize);
        SignInPrompt* prompt = attempt->Prompt();
        if (prompt == nullptr || !prompt->ConfirmSignIn(question)) {
            Close();
            return false;
        }
        request =
            BuildConfirmed(request, firstCode == MSG_CONFIRM_A ? MSG_CONFIRMED_A : MSG_CONFIRMED_B);
        reply = {};
        if (!SendRecord(request) || !Receive(reply.data(), reply.size())) {
            return false;
        }
    }
    if (RecordCode(reply) != MSG_SIGN_IN_OK) {
        Close();
        return false;
    }
    const SignInReply signedIn = ParseSignInOk(reply, codePage_);
    namedSessionMode_ = signedIn.namedSessionMode;
    std::string confirmedId = signedIn.confirmedId;

    if (!SendRecord(BuildCodeRecord<kCodeRecordSize>(MSG_ACCOUNT_TEXT_QUERY))) {
        return false;
    }
    Record<kSignInRecordSize> account{};
    if (!Receive(account.data(), account.size()) || RecordCode(account) != MSG_ACCOUNT_TEXT) {
        return false;
    }
    accountText_ = ParseAccountText(account, codePage_).text;

    if (!SendRecord(BuildCodeRecord<kCodeRecordSize>(MSG_CATEGORY_COUNT_QUERY))) {
        return false;
    }
    Record<kCategoryCountSize> count{};
    if (!Receive(count.data(), count.size()) || RecordCode(count) != MSG_CATEGORY_COUNT) {
        return false;
    }
    if (!SendRecord(BuildCodeRecord<kCategoryRecordSize>(MSG_CATEGORY)) ||
        !ReceiveCategories(ParseCategoryCount(count).count)) {
        return false;
    }
    if (!SendRecord(BuildCodeRecord<kEventRecordSize>(MSG_CONSOLE_READY))) {
        return false;
    }
    // The one moment the attempt settles: given up until now, it ends here
    // and no receive thread ever reads this connection; otherwise a cancel no
    // longer applies.
    if (!attempt->Commit()) {
        Close();
        SetSocketError(ECANCELED);
        return false;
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
        supporterId_ = std::move(confirmedId);
    }
    receiveThread_ = std::thread([this] { ReceiveThread::Run(*this); });
    return true;
}

bool CSessionClient::ReceiveCategories(std::int32_t count) {
    categories_.clear();
    if (count <= 0) {
        return true;
    }
    // The count comes from the server: grow as records arrive rather than
    // trusting it with one allocation.
    std::vector<CategoryEntry> received;
    for (std::int32_t i = 0; i < count; ++i) {
        Record<kCategoryRecordSize> record{};
        if (!Receive(record.data(), record.size()) || RecordCode(record) != MSG_CATEGORY) {
            return false;
        }
        received.push_back(ParseCategory(record, codePage_));
    }
    categories_ = std::move(received);
    return true;
}

bool CSessionClient::SendLocked(const void* record, std::size_t size) {
    return channel_.SendBlock(record, size, false);
}

bool CSessionClient::Send(const void* record, std::size_t size) {
    std::lock_guard lock(sendMutex_);
    return SendLocked(record, size);
}

bool CSessionClient::Receive(void* buffer, std::size_t size) {
    return channel_.ReceiveBlock(buffer, size, false, false);
}

void CSessionClient::Close() {
    channel_.CloseSocket();
}

bool CSessionClient::RequestNewCode() {
    return SendRecord(BuildCodeRecord<kEventRecordSize>(MSG_NEW_CODE));
}

bool CSessionClient::CreateNamedSession(std::string_view name) {
    return SendRecord(BuildNewNamedSession({std::string(name)}, codePage_));
}

bool CSessionClient::DeleteSession(std::int32_t id) {
    return SendRecord(BuildSessionIdRequest(MSG_DELETE_SESSION, {id}));
}

bool CSessionClient::ReportViewerStarted(std::int32_t id) {
    return SendRecord(BuildSessionIdRequest(MSG_VIEWER_STARTED, {id}));
}

bool CSessionClient::ReportExpiry(std::int32_t serverTag, std::string_view expiredText) {
    return SendRecord(BuildExpiryReport({serverTag, std::string(expiredText)}, codePage_));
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
    details.categoryId = FindCategoryId(record.Category());
    details.choice = record.Choice();
    // The memo goes as code-page bytes; its length counts those.
    const std::string memo = codePage_.ToWire(record.Memo());
    const auto header = BuildDetailsHeader({static_cast<std::int32_t>(memo.size())});
    const auto body = BuildDetails(details, codePage_);

    std::lock_guard lock(sendMutex_);
    if (!SendLocked(header.data(), header.size()) || !SendLocked(body.data(), body.size())) {
        return false;
    }
    return SendLocked(memo.data(), memo.size());
}
