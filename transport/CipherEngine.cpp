/*
 * Turns Crypto++ pipelines into plain results: RSA keys travel as hex text of their DER encodings,
 * wrapping uses a fresh auto-seeded generator per call, and unwrapping draws blinding values from
 * one process-wide pool under its lock. Key and iv are kept as raw bytes; GenerateSessionKey,
 * SetKeyHex and SetIvHex clear both keyed flags through ForgetCiphers, so the next EncryptData or
 * DecryptData keys its cipher from the current bytes, and later calls only rewind it to the iv.
 */
#include "transport/CipherEngine.h"

#include <cryptopp/aes.h>
#include <cryptopp/algparam.h>
#include <cryptopp/argnames.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>
#include <cryptopp/randpool.h>
#include <cryptopp/rsa.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

constexpr int kPublicExponent = 17;

// Hex text as the channel writes it: upper case, no grouping.
CryptoPP::HexEncoder* NewHexEncoder(CryptoPP::BufferedTransformation* attachment) {
    // The caller owns the encoder until a source or filter takes it as attachment; with group size
    // 0 no separator is written, so the digits form one unbroken run.
    auto* encoder = new CryptoPP::HexEncoder(attachment);
    encoder->IsolatedInitialize(
        CryptoPP::MakeParameters(CryptoPP::Name::Uppercase(), true)(CryptoPP::Name::GroupSize(), 0)(
            CryptoPP::Name::Separator(), CryptoPP::ConstByteArrayParameter(":")));
    return encoder;
}

const CryptoPP::byte* Bytes(std::string_view text) {
    return reinterpret_cast<const CryptoPP::byte*>(text.data());
}

// The pool that blinds the private-key operation of DecryptFromPeer; made on
// first use, kept until exit. The lock makes it safe for any number of
// channels unwrapping keys at once.
struct BlindingPool {
    BlindingPool() {
        CryptoPP::byte seed[32];
        CryptoPP::OS_GenerateRandomBlock(false, seed, sizeof seed);
        pool.IncorporateEntropy(seed, sizeof seed);
    }
    std::mutex mutex;
    CryptoPP::RandomPool pool;
};

BlindingPool& SharedBlindingPool() {
    // A function-local static is built once even when several threads reach it together; the
    // pool's state still needs the mutex.
    static BlindingPool shared;
    return shared;
}

// Decodes up to the first 32 characters of text into a zeroed 16-byte area.
void DecodeHexField(std::string_view text, std::uint8_t* area, std::size_t areaSize) {
    std::memset(area, 0, areaSize);
    // At most 2 * areaSize characters are decoded: a 40-character text for a 16-byte area keeps
    // the first 32.
    const std::string_view digits = text.substr(0, std::min(text.size(), 2 * areaSize));
    try {
        CryptoPP::StringSource source(
            Bytes(digits), digits.size(), true,
            new CryptoPP::HexDecoder(new CryptoPP::ArraySink(area, areaSize)));
    } catch (...) {
        // A pipeline that throws may already have written part of the area, so it is zeroed again
        // rather than left half-filled.
        std::memset(area, 0, areaSize);
    }
}

void EncodeHexField(const std::uint8_t* bytes, std::size_t n, char* text, std::size_t textSize) {
    // Sixteen bytes make exactly 32 digits, filling text with no terminator, which is why the
    // getters return views of fixed length.
    std::memset(text, 0, textSize);
    try {
        CryptoPP::ArraySource source(bytes, n, true,
                                     NewHexEncoder(new CryptoPP::ArraySink(
                                         reinterpret_cast<CryptoPP::byte*>(text), textSize)));
    } catch (...) {
        std::memset(text, 0, textSize);
    }
}

}  // namespace

// One keyed CFB cipher per direction, re-synchronised to the iv for every
// block; the output equals that of a cipher made fresh for the block.
struct CipherEngine::Ciphers {
    // Each direction has its own mutex so encryption and decryption do not wait on each other;
    // only ForgetCiphers takes both.
    std::mutex encryptMutex;
    CryptoPP::CFB_Mode<CryptoPP::AES>::Encryption encryptor;
    // False until SetKey succeeds; cleared on any key or iv change and after a failure, so the
    // next call keys afresh.
    bool encryptorKeyed = false;

    std::mutex decryptMutex;
    CryptoPP::CFB_Mode<CryptoPP::AES>::Decryption decryptor;
    bool decryptorKeyed = false;
};

CipherEngine::CipherEngine() : ciphers_(std::make_unique<Ciphers>()) {}

CipherEngine::~CipherEngine() = default;

void CipherEngine::ForgetCiphers() {
    // scoped_lock takes both mutexes without risk of deadlock, so a block running in either
    // direction finishes before its flag drops.
    const std::scoped_lock lock(ciphers_->encryptMutex, ciphers_->decryptMutex);
    ciphers_->encryptorKeyed = false;
    ciphers_->decryptorKeyed = false;
}

bool CipherEngine::GenerateKeyPair(unsigned bits, std::string& privateText,
                                   std::string& publicText) {
    privateText.clear();
    publicText.clear();
    try {
        CryptoPP::AutoSeededRandomPool random;
        CryptoPP::InvertibleRSAFunction parameters;
        parameters.Initialize(random, bits, CryptoPP::Integer(kPublicExponent));
        // The decryptor is built to reach a private key that DER-encodes; the encryptor derived
        // from it gives the public half.
        const CryptoPP::RSAES_OAEP_SHA_Decryptor decryptor(parameters);
        std::string privateHex;
        std::string publicHex;
        {
            CryptoPP::HexEncoder* encoder = NewHexEncoder(new CryptoPP::StringSink(privateHex));
            // No source takes this encoder, so owner deletes it, and with it the sink, when the
            // block ends.
            CryptoPP::member_ptr<CryptoPP::BufferedTransformation> owner(encoder);
            decryptor.GetKey().DEREncode(*encoder);  // PKCS #8 PrivateKeyInfo
            encoder->MessageEnd();
        }
        const CryptoPP::RSAES_OAEP_SHA_Encryptor encryptor(decryptor);
        {
            CryptoPP::HexEncoder* encoder = NewHexEncoder(new CryptoPP::StringSink(publicHex));
            CryptoPP::member_ptr<CryptoPP::BufferedTransformation> owner(encoder);
            encryptor.GetKey().DEREncode(*encoder);  // X.509 SubjectPublicKeyInfo
            encoder->MessageEnd();
        }
        // Checked after encoding, since the length follows the DER; both outputs stay empty when
        // either text is too long.
        if (privateHex.size() > kPrivateKeyTextMax || publicHex.size() > kPublicKeyTextSize) {
            return false;
        }
        privateText = std::move(privateHex);
        publicText = std::move(publicHex);
        return true;
    } catch (...) {
        return false;
    }
}

std::string CipherEngine::EncryptToPeer(std::string_view publicText, std::string_view message) {
    try {
        CryptoPP::AutoSeededRandomPool random;
        // Pumping everything at construction leaves the decoded DER buffered in keySource, where
        // the encryptor reads it.
        CryptoPP::StringSource keySource(Bytes(publicText), publicText.size(), true,
                                         new CryptoPP::HexDecoder);
        CryptoPP::RSAES_OAEP_SHA_Encryptor encryptor(keySource);
        // Level 1 rules out moduli and exponents that cannot work (zero, even,
        // exponent not below the modulus) before any arithmetic is done.
        if (!encryptor.GetKey().Validate(random, 1)) {
            return {};
        }
        std::string wrapped;
        CryptoPP::StringSource messageSource(
            Bytes(message), message.size(), true,
            new CryptoPP::PK_EncryptorFilter(random, encryptor,
                                             NewHexEncoder(new CryptoPP::StringSink(wrapped))));
        return wrapped;
    } catch (...) {
        return {};
    }
}

bool CipherEngine::DecryptFromPeer(std::string_view privateText, std::string_view wrappedText,
                                   std::string& message) {
    message.clear();
    try {
        CryptoPP::StringSource keySource(Bytes(privateText), privateText.size(), true,
                                         new CryptoPP::HexDecoder);
        CryptoPP::RSAES_OAEP_SHA_Decryptor decryptor(keySource);
        BlindingPool& blinding = SharedBlindingPool();
        // Crypto++ generators are not meant for concurrent use, so the lock is held across the
        // whole decryption and simultaneous unwraps run one after another.
        const std::lock_guard<std::mutex> lock(blinding.mutex);
        std::string plain;
        CryptoPP::StringSource wrappedSource(
            Bytes(wrappedText), wrappedText.size(), true,
            new CryptoPP::HexDecoder(new CryptoPP::PK_DecryptorFilter(
                blinding.pool, decryptor, new CryptoPP::StringSink(plain))));
        // Assigned only after the pipeline has finished, so a failure never leaves a partial
        // message.
        message = std::move(plain);
        return true;
    } catch (...) {
        message.clear();
        return false;
    }
}

bool CipherEngine::GenerateSessionKey() {
    // Zeroed and forgotten before generating, so after a failure no cipher is still keyed with the
    // old key and both arrays read as zero.
    std::memset(key_, 0, sizeof key_);
    std::memset(iv_, 0, sizeof iv_);
    ForgetCiphers();
    try {
        CryptoPP::AutoSeededRandomPool random;
        random.GenerateBlock(key_, sizeof key_);
        random.GenerateBlock(iv_, sizeof iv_);
        return true;
    } catch (...) {
        std::memset(key_, 0, sizeof key_);
        std::memset(iv_, 0, sizeof iv_);
        return false;
    }
}

std::string_view CipherEngine::GetKeyHex() {
    EncodeHexField(key_, sizeof key_, keyText_, sizeof keyText_);
    return {keyText_, sizeof keyText_};
}

std::string_view CipherEngine::GetIvHex() {
    EncodeHexField(iv_, sizeof iv_, ivText_, sizeof ivText_);
    return {ivText_, sizeof ivText_};
}

void CipherEngine::SetKeyHex(std::string_view text) {
    // Forgetting first makes the next data call key with the decoded bytes instead of rewinding
    // under the old key.
    ForgetCiphers();
    DecodeHexField(text, key_, sizeof key_);
}

void CipherEngine::SetIvHex(std::string_view text) {
    ForgetCiphers();
    DecodeHexField(text, iv_, sizeof iv_);
}

namespace {

// Keys the cipher on first use after a key change, otherwise rewinds it to
// the iv: either way it then starts exactly where a fresh cipher would.
template <typename Cipher>
bool ProcessBlock(Cipher& cipher, bool& keyed, const std::uint8_t* key, const std::uint8_t* iv,
                  void* out, const void* in, std::size_t n) {
    try {
        if (!keyed) {
            // FeedbackSize 0 means feedback of the whole cipher block, 16 bytes for AES.
            cipher.SetKey(
                key, CipherEngine::kKeySize,
                CryptoPP::MakeParameters(CryptoPP::Name::IV(), CryptoPP::ConstByteArrayParameter(
                                                                   iv, CipherEngine::kIvSize))(
                    CryptoPP::Name::FeedbackSize(), 0));
            keyed = true;
        } else {
            // Rewinding to the iv every time means two blocks with equal bytes give equal
            // ciphertext.
            cipher.Resynchronize(iv, CipherEngine::kIvSize);
        }
        // With n 0 the cipher is still keyed or rewound and the call succeeds.
        if (n > 0) {
            cipher.ProcessData(static_cast<CryptoPP::byte*>(out),
                               static_cast<const CryptoPP::byte*>(in), n);
        }
        return true;
    } catch (...) {
        // The cipher may be half-updated after a throw, so the next call keys it again from
        // scratch.
        keyed = false;
        return false;
    }
}

}  // namespace

bool CipherEngine::EncryptData(void* out, const void* in, std::size_t n) {
    const std::lock_guard<std::mutex> lock(ciphers_->encryptMutex);
    return ProcessBlock(ciphers_->encryptor, ciphers_->encryptorKeyed, key_, iv_, out, in, n);
}

bool CipherEngine::DecryptData(void* out, const void* in, std::size_t n) {
    const std::lock_guard<std::mutex> lock(ciphers_->decryptMutex);
    return ProcessBlock(ciphers_->decryptor, ciphers_->decryptorKeyed, key_, iv_, out, in, n);
}
