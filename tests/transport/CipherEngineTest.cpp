/*
 * Tests CipherEngine's two halves. The symmetric part takes its key and IV as hex text, and its
 * EncryptData and DecryptData start again from the IV on every call; its output is checked against
 * a fresh Crypto++ AES CFB cipher. The key-pair part must produce hex texts of fixed sizes and
 * prefixes, wrap a message for a peer, and unwrap it with the private text. Its failures must come
 * back as false or an empty string, not as exceptions.
 */
#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "transport/CipherEngine.h"

namespace {

// The same bytes the reference cipher below builds by hand: key byte i is i, and IV byte i is 0xF0
// - 0x10*i.
constexpr char kKey[] = "000102030405060708090A0B0C0D0E0F";
constexpr char kIv[] = "F0E0D0C0B0A090807060504030201000";

// Gives bytes that change from position to position and wrap mod 256: i = 0 gives 7, i = 1 gives
// 38, and i = 9 gives 286 - 256 = 30.
std::vector<std::uint8_t> Pattern(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    return bytes;
}

TEST(CipherEngineTest, HexKeyAndIvRoundTripInUpperCase) {
    struct Case {
        const char* text;
        const char* expected;  // what GetKeyHex gives afterwards
    };
    // Worked last row: the two z's are skipped but use up two of the 32 characters, so 30 digits
    // fill 15 bytes and the 16th stays zero.
    const Case cases[] = {
        {"00112233445566778899AABBCCDDEEFF", "00112233445566778899AABBCCDDEEFF"},
        {"00112233445566778899aabbccddeeff", "00112233445566778899AABBCCDDEEFF"},
        // Only the first 32 characters count.
        {"00112233445566778899AABBCCDDEEFF12345678", "00112233445566778899AABBCCDDEEFF"},
        // Fewer digits leave the remaining bytes zero.
        {"ABCD", "ABCD0000000000000000000000000000"},
        {"", "00000000000000000000000000000000"},
        // Characters that are not digits are skipped, and they count among the 32.
        {"AB:CD:EF", "ABCDEF00000000000000000000000000"},
        {"zz112233445566778899AABBCCDDEEFF", "112233445566778899AABBCCDDEEFF00"},
    };
    for (const Case& c : cases) {
        CipherEngine engine;
        // Filling the key with FF first shows that bytes the text does not reach are cleared to
        // zero rather than keeping the old value.
        engine.SetKeyHex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF");
        engine.SetKeyHex(c.text);
        EXPECT_EQ(engine.GetKeyHex(), c.expected) << c.text;
        // The IV follows the same parsing rules, checked on the same text.
        engine.SetIvHex(c.text);
        EXPECT_EQ(engine.GetIvHex(), c.expected) << c.text;
    }
}

TEST(CipherEngineTest, SessionKeysAreFreshHexOfSixteenBytes) {
    CipherEngine first;
    CipherEngine second;
    // Two engines each draw a key; comparing them with each other, and the key with the IV, shows
    // the key is neither a constant nor a copy of the IV.
    ASSERT_TRUE(first.GenerateSessionKey());
    ASSERT_TRUE(second.GenerateSessionKey());
    const std::string key(first.GetKeyHex());
    // Sixteen bytes as hex make 32 characters, and only upper-case digits may appear.
    EXPECT_EQ(key.size(), 32U);
    EXPECT_EQ(key.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_NE(key, std::string(first.GetIvHex()));
    EXPECT_NE(key, std::string(second.GetKeyHex()));
}

// Each block starts again from the iv, and the kept cipher must give exactly
// what a fresh Crypto++ CFB cipher gives.
TEST(CipherEngineTest, EveryBlockEqualsAFreshCfbCipherAndRoundTrips) {
    CipherEngine engine;
    engine.SetKeyHex(kKey);
    engine.SetIvHex(kIv);
    // The sizes cover empty input, less than one 16-byte AES block, both edges of a block, and a
    // long run of 5000.
    for (const std::size_t n : {0U, 1U, 15U, 16U, 17U, 68U, 5000U}) {
        const auto plain = Pattern(n);
        // One extra byte, preset to 0xEE, lets the test catch a write past n.
        std::vector<std::uint8_t> cipher(n + 1, 0xEE);
        std::vector<std::uint8_t> again(n + 1, 0xEE);
        ASSERT_TRUE(engine.EncryptData(cipher.data(), plain.data(), n));
        // Encrypting the same data twice must give the same bytes, which holds only if each call
        // starts again from the IV instead of carrying the stream on.
        ASSERT_TRUE(engine.EncryptData(again.data(), plain.data(), n));
        EXPECT_EQ(cipher, again) << n;
        EXPECT_EQ(cipher[n], 0xEE) << "wrote past the block, n=" << n;

        std::vector<std::uint8_t> fresh(n);
        CryptoPP::byte key[16];
        CryptoPP::byte iv[16];
        for (int i = 0; i < 16; ++i) {
            key[i] = static_cast<CryptoPP::byte>(i);
            iv[i] = static_cast<CryptoPP::byte>(0xF0 - 0x10 * i);
        }
        // Independent reference: a new CFB encryptor with the same key and IV, used once.
        CryptoPP::CFB_Mode<CryptoPP::AES>::Encryption reference(key, sizeof key, iv);
        reference.ProcessData(fresh.data(), plain.data(), n);
        EXPECT_EQ(std::vector<std::uint8_t>(cipher.begin(), cipher.begin() + static_cast<long>(n)),
                  fresh)
            << n;

        std::vector<std::uint8_t> back(n);
        // Decrypting into a separate buffer, and then in place over the ciphertext, must both give
        // the plain text back.
        ASSERT_TRUE(engine.DecryptData(back.data(), cipher.data(), n));
        EXPECT_EQ(back, plain) << n;
        // In place gives the same.
        ASSERT_TRUE(engine.DecryptData(cipher.data(), cipher.data(), n));
        EXPECT_EQ(std::vector<std::uint8_t>(cipher.begin(), cipher.begin() + static_cast<long>(n)),
                  plain)
            << n;
    }
}

// Only the IV changes here, after one encryption. The later output must equal that of a new engine
// given the same key and IV, so the engine's kept ciphers take up the change.
TEST(CipherEngineTest, ANewKeyTakesEffectForTheKeptCiphers) {
    CipherEngine engine;
    engine.SetKeyHex(kKey);
    engine.SetIvHex(kIv);
    const auto plain = Pattern(68);
    std::vector<std::uint8_t> before(68);
    ASSERT_TRUE(engine.EncryptData(before.data(), plain.data(), 68));
    engine.SetIvHex("00000000000000000000000000000001");
    std::vector<std::uint8_t> after(68);
    ASSERT_TRUE(engine.EncryptData(after.data(), plain.data(), 68));
    EXPECT_NE(before, after);

    CipherEngine other;
    other.SetKeyHex(kKey);
    other.SetIvHex("00000000000000000000000000000001");
    std::vector<std::uint8_t> expected(68);
    ASSERT_TRUE(other.EncryptData(expected.data(), plain.data(), 68));
    EXPECT_EQ(after, expected);
}

TEST(CipherEngineTest, KeyPairTextsHaveTheWireFormat) {
    CipherEngine engine;
    std::string privateText;
    std::string publicText;
    // The public text is 320 characters long: the check at offset 314 reads its last six.
    ASSERT_TRUE(engine.GenerateKeyPair(1024, privateText, publicText));
    ASSERT_EQ(publicText.size(), kPublicKeyTextSize);
    EXPECT_EQ(publicText.substr(0, 58),
              "30819D300D06092A864886F70D010101050003818B0030818702818100");
    EXPECT_EQ(publicText.substr(314), "020111");  // INTEGER 17
    EXPECT_EQ(publicText.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // The private text is only held to an upper bound.
    EXPECT_LE(privateText.size(), kPrivateKeyTextMax);
    EXPECT_EQ(privateText.find_first_not_of("0123456789ABCDEF"), std::string::npos);

    // A key pair too large for the areas is refused, not cut.
    EXPECT_FALSE(engine.GenerateKeyPair(2048, privateText, publicText));
    EXPECT_TRUE(publicText.empty());
}

TEST(CipherEngineTest, WrappedSessionKeyUnwrapsWithThePrivateKey) {
    CipherEngine engine;
    std::string privateText;
    std::string publicText;
    ASSERT_TRUE(engine.GenerateKeyPair(1024, privateText, publicText));
    // The hex key and IV joined, 64 characters.
    const std::string message = std::string(kKey) + kIv;
    const std::string wrapped = engine.EncryptToPeer(publicText, message);
    ASSERT_EQ(wrapped.size(), kWrappedKeyTextSize);
    EXPECT_EQ(wrapped.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // Two wraps of one message must differ.
    EXPECT_NE(wrapped, engine.EncryptToPeer(publicText, message)) << "OAEP is randomised";
    std::string unwrapped;
    ASSERT_TRUE(engine.DecryptFromPeer(privateText, wrapped, unwrapped));
    EXPECT_EQ(unwrapped, message);
}

TEST(CipherEngineTest, BadKeyMaterialIsAFailureNotAnException) {
    CipherEngine engine;
    std::string privateText;
    std::string publicText;
    ASSERT_TRUE(engine.GenerateKeyPair(1024, privateText, publicText));
    const std::string message(64, 'A');

    // Each bad public text must give an empty result, including the private text and 320 F's of
    // the right length.
    for (const std::string& badPublic :
         {std::string(), std::string("not hex at all"), std::string(320, 'F'),
          publicText.substr(0, 200), privateText}) {
        EXPECT_EQ(engine.EncryptToPeer(badPublic, message), "") << badPublic;
    }
    // A modulus of 0: "30819D...0281810000...00" decodes but is no usable key.
    std::string zeroModulus = publicText;
    // Characters 58 to 313, which are 256 hex digits, become zeros; the prefix and the trailing
    // 020111 stay.
    zeroModulus.replace(58, 256, std::string(256, '0'));
    EXPECT_EQ(engine.EncryptToPeer(zeroModulus, message), "");

    const std::string wrapped = engine.EncryptToPeer(publicText, message);
    std::string corrupted = wrapped;
    // Flipping one character, A to B or anything else to A, keeps the text hex but changes the
    // ciphertext.
    corrupted[10] = corrupted[10] == 'A' ? 'B' : 'A';
    // Preset so the test can see the output cleared on failure.
    std::string unwrapped = "left over";
    EXPECT_FALSE(engine.DecryptFromPeer(privateText, corrupted, unwrapped));
    EXPECT_TRUE(unwrapped.empty());
    // A shortened text, an empty text, a too-short private text and the public text used as a
    // private text must each fail.
    EXPECT_FALSE(engine.DecryptFromPeer(privateText, wrapped.substr(0, 128), unwrapped));
    EXPECT_FALSE(engine.DecryptFromPeer(privateText, "", unwrapped));
    EXPECT_FALSE(engine.DecryptFromPeer("0102", wrapped, unwrapped));
    EXPECT_FALSE(engine.DecryptFromPeer(publicText, wrapped, unwrapped));
}

}  // namespace
