/*
 * Opens a connection to a target, either directly or through the proxy candidates a ProxyConfig
 * builds, and then carries encrypted blocks over it. ConnectTarget sets the deadlines and walks
 * the ways to the target. For kServerPort a direct try comes first, and then each candidate is
 * tried in turn. A refused SOCKS4 attempt is retried as SOCKS5, and the authenticator supplies
 * saved or asked credentials; every try is logged when a connection record is set. OpenChannel
 * then either stays plain or exchanges a session key, and only after that do SendBlock and
 * ReceiveBlock encrypt. Queued receives gather whole frames into a growing ring that is tied to
 * the serial of the current connection.
 */
#include "transport/SecureChannel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "platform/SocketError.h"
#include "transport/ByteRing.h"
#include "transport/ConnectionRecord.h"
#include "transport/ProxyAuthenticator.h"
#include "transport/ProxyConfig.h"

namespace {

// A connection to this port is tried directly before any proxy candidate, and the direct candidate
// is skipped afterwards.
constexpr std::uint16_t kServerPort = 443;
// A large frame is read in pieces of this size, so memory grows only as fast
// as bytes really arrive, whatever length the prefix claims.
constexpr std::size_t kFrameChunk = std::size_t{64} * 1024;
// How often one candidate may ask the user: once, and once more when the
// first answer was refused.
constexpr int kMaxCredentialPrompts = 2;

// Stores `length` least significant byte first; 300, for example, puts 44 in the first byte and 1
// in the second.
void WriteLength(std::uint8_t* at, std::uint32_t length) {
    for (std::size_t i = 0; i < SecureChannel::kLengthPrefixSize; ++i) {
        at[i] = static_cast<std::uint8_t>(length >> (8 * i));
    }
}

// The inverse of WriteLength: byte i adds its value times 256 to the power i, so 44 followed by 1
// reads back as 300.
std::uint32_t ReadLength(const std::uint8_t* at) {
    std::uint32_t length = 0;
    for (std::size_t i = 0; i < SecureChannel::kLengthPrefixSize; ++i) {
        length |= static_cast<std::uint32_t>(at[i]) << (8 * i);
    }
    return length;
}

// Records `code` as the socket error and returns false, so a caller can end with `return
// Fail(code)` or `|| Fail(code)`.
bool Fail(int code) {
    SetSocketError(code);
    return false;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Exactly `size` hexadecimal digits: a key text from the peer is taken whole
// or not at all, never with characters skipped or missing.
bool IsHexText(std::string_view text, std::size_t size) {
    return text.size() == size && std::ranges::all_of(text, IsHexDigit);
}

}  // namespace

SecureChannel::SecureChannel() = default;

SecureChannel::~SecureChannel() = default;

// Also drops the socket, for failures that leave the byte stream out of step, so that no later
// read starts in the middle of a frame.
bool SecureChannel::FailClosed(int code) {
    DropSocket();
    return Fail(code);
}

// Adopts the caller's configuration, releasing any owned one that differs from it, and creates an
// owned configuration only when none is set yet. The settings are then loaded from the system or
// from `root`/`subKey`, and are saved under `root`/`subKey` when `save` is set. Always returns
// true.
bool SecureChannel::SetupProxy(int proxyMode, ProxyConfig* configuration, bool readSystemSettings,
                               bool save, bool deleteScriptFile, RegistryHive root,
                               std::string_view subKey) {
    proxyMode_ = proxyMode;
    if (configuration != nullptr) {
        if (ownedConfiguration_.get() != configuration) {
            ownedConfiguration_.reset();
        }
        configuration_ = configuration;
    } else if (configuration_ == nullptr) {
        ownedConfiguration_ = std::make_unique<ProxyConfig>();
        configuration_ = ownedConfiguration_.get();
    }
    configuration_->SetCancelSignal(cancel_);
    if (readSystemSettings) {
        configuration_->LoadSystemSettings(deleteScriptFile);
    } else {
        configuration_->LoadFromKey(root, subKey, deleteScriptFile);
    }
    if (save) {
        configuration_->SaveToKey(root, subKey);
    }
    return true;
}

// The proxy-reply deadline holds only while the ways are walked; the peer deadline is put back
// afterwards, whether or not a way connected.
bool SecureChannel::ConnectTarget(std::string_view host, std::uint16_t port) {
    SetConnectDeadline(deadlines_.connect);
    SetReplyDeadline(deadlines_.proxyReply);
    const bool connected = ConnectWays(host, port);
    SetReplyDeadline(deadlines_.peerReply);
    return connected;
}

// ProxyNone tries only the target itself. ProxyTunnel and ProxyRelay first try the target directly
// when the port is kServerPort, and then walk the candidates. Any other mode fails with
// SOCKERR_BAD_MODE.
bool SecureChannel::ConnectWays(std::string_view host, std::uint16_t port) {
    if (proxyMode_ == ProxyNone) {
        return TryDirect(host, port);
    }
    if (proxyMode_ != ProxyTunnel && proxyMode_ != ProxyRelay) {
        return Fail(SOCKERR_BAD_MODE);
    }
    if (port == kServerPort && TryDirect(host, kServerPort)) {
        return true;
    }
    return TryCandidates(host, port);
}

// With a connection record, the try is logged under a route built from an empty ProxyEntry. Its
// error is set again after EndTry, so the caller reads this try's own code.
bool SecureChannel::TryDirect(std::string_view host, std::uint16_t port) {
    if (record_ == nullptr) {
        return ConnectHost(host, port);
    }
    record_->BeginTry(ConnectionRoute::Of(ProxyEntry(), host, port));
    const bool connected = ConnectHost(host, port);
    const int error = connected ? 0 : GetSocketError();
    record_->EndTry(error, connected ? TunnelStage::Open : TunnelStage::Connect, 0, {});
    SetSocketError(error);
    return connected;
}

// Works like TryDirect but for the current entry, and hands the record the stage, the system cause
// and the proxy's answer from ConnectViaEntry.
bool SecureChannel::TryCurrentEntry(std::string_view host, std::uint16_t port) {
    if (record_ == nullptr) {
        return ConnectViaEntry(host, port);
    }
    record_->BeginTry(ConnectionRoute::Of(CurrentEntry(), host, port));
    const bool connected = ConnectViaEntry(host, port);
    const int error = connected ? 0 : GetSocketError();
    record_->EndTry(error, LastStage(), LastCause(), LastAnswer());
    SetSocketError(error);
    return connected;
}

bool SecureChannel::TryCandidates(std::string_view host, std::uint16_t port) {
    // The candidates are rebuilt on each walk; without a configuration, the list holds only what
    // ProxyConfig::AppendDirect adds.
    candidates_.clear();
    if (configuration_ != nullptr) {
        configuration_->BuildCandidates(host, host, candidates_);
    } else {
        ProxyConfig::AppendDirect(candidates_);
    }
    // The direct try above may have left its socket half-used; every attempt
    // below starts on a fresh one.
    bool needFreshSocket = port == kServerPort || !IsOpen();
    for (const ProxyEntry& candidate : candidates_) {
        // Copied onto a cleared entry: CopyFrom keeps the old value of a field
        // the candidate lacks, and an attempt must never go to the host or port
        // of the one before it.
        ProxyEntry& entry = CurrentEntry();
        entry = ProxyEntry();
        entry.CopyFrom(candidate);
        if (port == kServerPort && entry.Type() == PROXY_DIRECT) {
            continue;  // tried first already
        }
        if (entry.Type() != PROXY_DIRECT && (entry.Host().empty() || entry.Port() == 0)) {
            continue;  // names no proxy the user could have meant
        }
        // In relay mode an HTTP proxy is only connected to and is never asked to CONNECT.
        if (proxyMode_ == ProxyRelay && entry.Type() == PROXY_HTTP) {
            entry.SetType(PROXY_HTTP_RELAY);
        }
        Attempt attempt = ConnectCandidate(host, port, needFreshSocket);
        needFreshSocket = true;
        if (attempt == Attempt::Failed && entry.Type() == PROXY_SOCKS4 &&
            GetSocketError() != SOCKERR_CONNECT) {
            // The proxy answered but refused: it may speak SOCKS5 only.
            entry.SetType(PROXY_SOCKS5);
            // The SOCKS5 retry runs on a new socket, because the failed try closed the old one,
            // and it goes through the same credential handling.
            attempt = ConnectCandidate(host, port, true);
        }
        if (attempt != Attempt::Failed) {
            return attempt == Attempt::Connected;
        }
    }
    return false;
}

// Stopped means no new socket could be made, which ends the whole walk; Failed moves on to the
// next candidate.
SecureChannel::Attempt SecureChannel::ConnectCandidate(std::string_view host, std::uint16_t port,
                                                       bool freshSocket) {
    if (freshSocket && !RecreateSocket()) {
        return Attempt::Stopped;
    }
    if (TryCurrentEntry(host, port)) {
        return Attempt::Connected;
    }
    if (authenticator_ == nullptr) {
        return Attempt::Failed;
    }
    // For CredentialsMissing, the saved credentials are tried once; otherwise, or when none are
    // saved, the user is asked, at most kMaxCredentialPrompts times. Example: the proxy reports
    // missing credentials, none are saved, the user is asked and rejected, then asked and rejected
    // again; the third pass gives up with the last try's error.
    ProxyEntry& entry = CurrentEntry();
    bool savedAsked = false;
    int prompts = 0;
    for (;;) {
        const ProxyAuthentication wanted = LastAuthentication();
        if (wanted == ProxyAuthentication::NotAsked) {
            return Attempt::Failed;
        }
        // The error of the attempt stays the walk's result when nothing
        // better comes of the retries.
        const int error = GetSocketError();
        std::optional<ProxyCredentials> credentials;
        bool prompted = false;
        if (wanted == ProxyAuthentication::CredentialsMissing && !savedAsked) {
            savedAsked = true;
            credentials = authenticator_->SavedCredentials(entry);
        }
        if (!credentials) {
            if (prompts == kMaxCredentialPrompts) {
                SetSocketError(error);
                return Attempt::Failed;
            }
            ++prompts;
            prompted = true;
            credentials = authenticator_->AskCredentials(
                entry, wanted == ProxyAuthentication::CredentialsRejected);
            if (!credentials) {
                SetSocketError(error);
                return Attempt::Failed;
            }
        }
        entry.SetCredentials(credentials->userName, credentials->password);
        // Each retry needs a new socket, because a failed ConnectViaEntry closed the last one.
        if (!RecreateSocket()) {
            return Attempt::Stopped;
        }
        if (TryCurrentEntry(host, port)) {
            // Only credentials the user typed are reported as accepted; saved credentials that
            // worked are not reported again.
            if (prompted) {
                authenticator_->CredentialsAccepted(entry, *credentials);
            }
            return Attempt::Connected;
        }
    }
}

bool SecureChannel::OpenChannel(int mode, CipherEngine* engine, const KeyPairBlob* keyPair) {
    if (mode < SendSessionKey || mode > PlainMode) {
        return Fail(SOCKERR_BAD_MODE);
    }
    channelMode_ = mode;
    DropQueuedBytes();
    // Until a handshake succeeds, no block goes out or comes in under
    // whatever key the engine held before.
    keyReady_ = false;
    // Plain mode needs neither an engine nor buffers; SendBlock and ReceiveBlock then pass the
    // bytes through unchanged.
    if (mode == PlainMode) {
        return true;
    }
    // The engine is adopted the way SetupProxy adopts a configuration; a failed allocation leaves
    // it null, and the check below catches that.
    if (engine != nullptr) {
        if (ownedEngine_.get() != engine) {
            ownedEngine_.reset();
        }
        engine_ = engine;
    } else if (engine_ == nullptr) {
        ownedEngine_.reset(new (std::nothrow) CipherEngine);
        engine_ = ownedEngine_.get();
    }
    // The buffers are made once and kept for later channels; the send buffer has room for a length
    // prefix in front of a full block.
    if (!sendBuffer_) {
        sendBuffer_.reset(new (std::nothrow) std::uint8_t[kLengthPrefixSize + kBufferSize]);
    }
    if (!receiveBuffer_) {
        receiveBuffer_.reset(new (std::nothrow) std::uint8_t[kBufferSize]);
    }
    if (!plainBuffer_) {
        plainBuffer_.reset(new (std::nothrow) std::uint8_t[kBufferSize]);
    }
    if (engine_ == nullptr || !sendBuffer_ || !receiveBuffer_ || !plainBuffer_) {
        // Stays in the encrypted mode without a key: nothing goes out in plain.
        return Fail(ENOMEM);
    }
    switch (mode) {
        case SendSessionKey:
            keyReady_ = SendSessionKeyHandshake();
            break;
        case RequestSessionKey:
            keyReady_ = RequestSessionKeyHandshake(keyPair);
            break;
        default:
            keyReady_ = true;  // the caller's key
            break;
    }
    return keyReady_;
}

// Uses the caller's key texts, each read up to its first zero or else the whole field, or
// generates a fresh pair of kKeyPairBits. The public key goes out, and the wrapped session key
// that comes back is opened with the private key.
bool SecureChannel::RequestSessionKeyHandshake(const KeyPairBlob* keyPair) {
    std::string privateText;
    std::string publicText;
    if (keyPair != nullptr) {
        privateText.assign(keyPair->privateKey,
                           strnlen(keyPair->privateKey, sizeof keyPair->privateKey));
        publicText.assign(keyPair->publicKey,
                          strnlen(keyPair->publicKey, sizeof keyPair->publicKey));
    } else if (!engine_->GenerateKeyPair(kKeyPairBits, privateText, publicText)) {
        return Fail(EPROTO);
    }
    // The key text, then zero bytes up to and including the terminator.
    std::uint8_t offer[kPublicKeyMessageSize] = {};
    // A longer public key text is cut to kPublicKeyTextSize bytes, and the rest of the message
    // stays zero.
    std::copy_n(publicText.begin(), std::min(publicText.size(), kPublicKeyTextSize), offer);
    if (!SendAll(offer, sizeof offer)) {
        return false;
    }
    char wrapped[kWrappedKeyMessageSize] = {};
    if (!ReceiveAll(wrapped, sizeof wrapped)) {
        return false;
    }
    // The wrapped key is 256 hex digits and a terminator; the key text inside
    // it 64 hex digits. Anything else would give a key with bytes left zero.
    const std::string_view wrappedText(wrapped, kWrappedKeyTextSize);
    std::string sessionKeyText;
    if (wrapped[kWrappedKeyTextSize] != 0 || !IsHexText(wrappedText, kWrappedKeyTextSize) ||
        !engine_->DecryptFromPeer(privateText, wrappedText, sessionKeyText) ||
        !IsHexText(sessionKeyText, kSessionKeyTextSize)) {
        return Fail(EPROTO);
    }
    // The opened text holds the key's hex digits followed by the IV's, each kHexSize long: the
    // layout that SendSessionKeyHandshake builds.
    const std::string_view text(sessionKeyText);
    engine_->SetKeyHex(text.substr(0, CipherEngine::kHexSize));
    engine_->SetIvHex(text.substr(CipherEngine::kHexSize, CipherEngine::kHexSize));
    return true;
}

// On the side that makes the key, receives the peer's public key text, read up to its first zero
// within kPublicKeyTextSize. It then sends back a new session key wrapped with that public key,
// padded with zero bytes to the message size.
bool SecureChannel::SendSessionKeyHandshake() {
    char offer[kPublicKeyMessageSize] = {};
    if (!ReceiveAll(offer, sizeof offer)) {
        return false;
    }
    if (!engine_->GenerateSessionKey()) {
        return Fail(EPROTO);
    }
    std::string sessionKeyText(engine_->GetKeyHex());
    sessionKeyText += engine_->GetIvHex();
    const std::string wrapped = engine_->EncryptToPeer(
        std::string_view(offer, strnlen(offer, kPublicKeyTextSize)), sessionKeyText);
    // Anything but a wrapped text of exactly the wire's size (a peer key that
    // is not 1024 bits) would reach the peer cut or padded: refuse it.
    if (wrapped.size() != kWrappedKeyTextSize) {
        return Fail(EPROTO);
    }
    std::uint8_t reply[kWrappedKeyMessageSize] = {};
    std::memcpy(reply, wrapped.data(), kWrappedKeyTextSize);
    return SendAll(reply, sizeof reply);
}

// The cipher text takes n bytes and is sent behind a length prefix when `withLength` is set. A
// block larger than kBufferSize is encrypted into a temporary area of prefix plus n bytes instead
// of the kept send buffer.
bool SecureChannel::SendBlock(const void* data, std::size_t n, bool withLength) {
    if (channelMode_ == PlainMode) {
        return SendAll(data, n);
    }
    if (engine_ == nullptr || !sendBuffer_) {
        return Fail(SOCKERR_BAD_MODE);
    }
    if (!keyReady_) {
        return Fail(ENOTCONN);
    }
    // The prefix holds a 32-bit length, so a longer block could not be described.
    if (withLength && n > std::numeric_limits<std::uint32_t>::max()) {
        return Fail(EMSGSIZE);
    }
    const std::size_t prefix = withLength ? kLengthPrefixSize : 0;
    std::unique_ptr<std::uint8_t[]> large;
    std::uint8_t* area = sendBuffer_.get();
    if (n > kBufferSize) {
        large.reset(new (std::nothrow) std::uint8_t[prefix + n]);
        if (!large) {
            return Fail(ENOMEM);
        }
        area = large.get();
    }
    if (withLength) {
        WriteLength(area, static_cast<std::uint32_t>(n));
    }
    if (!engine_->EncryptData(area + prefix, data, n)) {
        return Fail(EPROTO);
    }
    return SendAll(area, prefix + n);
}

// Without `queued`, exactly n cipher bytes are read and decrypted, so the caller must know the
// block's size. With `queued`, prefixed frames are decrypted into the queue until n bytes wait
// there, and then Get takes them, with `peek` passed on.
bool SecureChannel::ReceiveBlock(void* buffer, std::size_t n, bool queued, bool peek) {
    if (channelMode_ == PlainMode) {
        return ReceiveAll(buffer, n);
    }
    if (engine_ == nullptr || !receiveBuffer_ || !plainBuffer_) {
        return Fail(SOCKERR_BAD_MODE);
    }
    if (!keyReady_) {
        return Fail(ENOTCONN);
    }
    if (!queued) {
        // A large block is received into the caller's area and decrypted there.
        std::uint8_t* cipher =
            n <= kBufferSize ? receiveBuffer_.get() : static_cast<std::uint8_t*>(buffer);
        if (!ReceiveAll(cipher, n)) {
            return false;
        }
        return engine_->DecryptData(buffer, cipher, n) || Fail(EPROTO);
    }
    if (!queue_) {
        queue_.reset(new (std::nothrow) ByteRing(kFirstQueueCapacity));
        if (!queue_ || queue_->Capacity() == 0) {
            queue_.reset();
            return Fail(ENOMEM);
        }
        queueSerial_ = ConnectionSerial();
    }
    // Bytes left over from an earlier connection are never handed out on a new one.
    if (queueSerial_ != ConnectionSerial()) {
        DropQueuedBytes();
    }
    for (;;) {
        if (queue_->Used() >= n) {
            return queue_->Get(buffer, n, peek) || Fail(SOCKERR_QUEUE);
        }
        if (!ReceiveFrameIntoQueue()) {
            return false;
        }
    }
}

// A frame is a length prefix followed by that many cipher bytes. A failed decrypt or allocation
// closes the socket, since the rest of the stream could no longer be split into frames; a failed
// receive returns with its own error.
bool SecureChannel::ReceiveFrameIntoQueue() {
    std::uint8_t prefix[kLengthPrefixSize];
    if (!ReceiveAll(prefix, sizeof prefix)) {
        return false;
    }
    const std::size_t length = ReadLength(prefix);
    if (length <= kBufferSize) {
        if (!ReceiveAll(receiveBuffer_.get(), length)) {
            return false;
        }
        if (!engine_->DecryptData(plainBuffer_.get(), receiveBuffer_.get(), length)) {
            return FailClosed(EPROTO);
        }
        return PutIntoQueue(plainBuffer_.get(), length);
    }
    // Example: a 150000-byte frame arrives in pieces of 65536, 65536 and 18928 bytes, with the
    // vector growing before each piece, and is then decrypted in place.
    std::vector<std::uint8_t> frame;
    try {
        for (std::size_t received = 0; received < length;) {
            const std::size_t piece = std::min(length - received, kFrameChunk);
            frame.resize(received + piece);
            if (!ReceiveAll(frame.data() + received, piece)) {
                return false;
            }
            received += piece;
        }
    } catch (const std::bad_alloc&) {
        return FailClosed(ENOMEM);
    }
    if (!engine_->DecryptData(frame.data(), frame.data(), length)) {
        return FailClosed(EPROTO);
    }
    return PutIntoQueue(frame.data(), length);
}

// Doubles the queue's capacity until the frame fits, and guards the doubling against overflow.
bool SecureChannel::PutIntoQueue(const std::uint8_t* plain, std::size_t n) {
    while (!queue_->Put(plain, n)) {
        const std::size_t capacity = queue_->Capacity();
        if (capacity > std::numeric_limits<std::size_t>::max() / 2 || !queue_->Grow(2 * capacity)) {
            // A frame that no queue can hold: the stream is out of step now.
            return FailClosed(ENOMEM);
        }
    }
    return true;
}

void SecureChannel::DropQueuedBytes() {
    if (queue_) {
        queue_->Clear();
    }
    queueSerial_ = ConnectionSerial();
}

std::size_t SecureChannel::QueueCapacity() const {
    return queue_ ? queue_->Capacity() : 0;
}

// Zero when the queued bytes belong to an earlier connection, which matches what ReceiveBlock
// would drop.
std::size_t SecureChannel::QueuedBytes() const {
    return queue_ && queueSerial_ == ConnectionSerial() ? queue_->Used() : 0;
}
