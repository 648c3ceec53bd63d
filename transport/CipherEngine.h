#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// Sizes of the key material texts exchanged by the encrypted channel. All of
// it is upper-case hexadecimal, two characters per byte, no separators.
inline constexpr std::size_t kPrivateKeyTextMax = 1300;  // PKCS #8 DER of RSA-1024, ~1270
inline constexpr std::size_t kPublicKeyTextSize = 320;   // SubjectPublicKeyInfo DER, RSA-1024
inline constexpr std::size_t kWrappedKeyTextSize = 256;  // RSAES-OAEP ciphertext, RSA-1024
inline constexpr std::size_t kSessionKeyTextSize = 64;   // key text, then iv text

// The symmetric session key of one encrypted channel and the channel's three
// cryptographic jobs, on Crypto++: RSA key pairs as text (exponent 17),
// wrapping and unwrapping the session key with RSAES-OAEP-SHA1, and
// AES-128-CFB (full-block feedback) of data blocks.
//
// Every EncryptData/DecryptData call starts again from the session iv, so a
// block's ciphertext depends only on key, iv and the block's own bytes.
//
// No exception of the library leaves this class; failures are results.
//
// Threads: one thread may run EncryptData while another runs DecryptData
// (each direction keeps its own keyed cipher behind its own lock). The
// key-setting operations must not run while data is being processed.
class CipherEngine {
public:
    static constexpr std::size_t kKeySize = 16;
    static constexpr std::size_t kIvSize = 16;
    static constexpr std::size_t kHexSize = 32;

    CipherEngine();
    virtual ~CipherEngine();
    CipherEngine(const CipherEngine&) = delete;
    CipherEngine& operator=(const CipherEngine&) = delete;

    // Makes a new RSA key pair of `bits` bits with public exponent 17 and
    // writes the private key (PKCS #8 DER) and the public key (X.509
    // SubjectPublicKeyInfo DER) as text. Fails, rather than cut them, when the
    // texts would not fit kPrivateKeyTextMax / kPublicKeyTextSize characters
    // (keys above 1024 bits). The pair is not kept in the engine.
    bool GenerateKeyPair(unsigned bits, std::string& privateText, std::string& publicText);

    // Wraps `message` for the holder of `publicText`. Returns the wrapped key
    // text, or an empty text when the key does not decode or is not a usable
    // RSA key, or the encryption fails.
    std::string EncryptToPeer(std::string_view publicText, std::string_view message);

    // Unwraps `wrappedText` with `privateText` into `message`. False when the
    // key does not decode or the text does not decrypt.
    bool DecryptFromPeer(std::string_view privateText, std::string_view wrappedText,
                         std::string& message);

    // Fills key and iv with fresh random bytes (key first).
    bool GenerateSessionKey();

    // The key or iv as 32 hexadecimal characters. The view stays valid until
    // the next call of the same getter or the engine's destruction.
    std::string_view GetKeyHex();
    std::string_view GetIvHex();

    // Clear the key or iv, then decode the first 32 characters of `text`
    // (fewer when it is shorter): characters that are not hexadecimal digits
    // are skipped, and bytes without digits stay zero.
    void SetKeyHex(std::string_view text);
    void SetIvHex(std::string_view text);

    // AES-128-CFB of n bytes from `in` into `out`, started from the iv. The
    // areas may be the same (in place) but must not otherwise overlap; n may
    // be 0. False only when the library fails.
    bool EncryptData(void* out, const void* in, std::size_t n);
    bool DecryptData(void* out, const void* in, std::size_t n);

private:
    struct Ciphers;

    void ForgetCiphers();

    std::uint8_t key_[kKeySize] = {};
    std::uint8_t iv_[kIvSize] = {};
    char keyText_[kHexSize] = {};
    char ivText_[kHexSize] = {};
    std::unique_ptr<Ciphers> ciphers_;
};
