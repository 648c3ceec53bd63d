// The cipher engine against the openssl command, an implementation that
// shares no code with Crypto++: key formats, RSA-OAEP-SHA1 both ways and
// AES-128-CFB.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Command.h"
#include "transport/CipherEngine.h"

namespace {

using testsupport::FromHex;
using testsupport::ReadBytes;
using testsupport::RunCommand;
using testsupport::ToHex;
using testsupport::WriteBytes;

// These options make openssl use OAEP padding with SHA-1 for both the digest and MGF1; they are
// appended to the pkeyutl calls.
const std::vector<std::string> kOaepSha1 = {"-pkeyopt", "rsa_padding_mode:oaep",
                                            "-pkeyopt", "rsa_oaep_md:sha1",
                                            "-pkeyopt", "rsa_mgf1_md:sha1"};

// The arguments are taken by value, so the extra options can be appended and the combined list
// returned.
std::vector<std::string> With(std::vector<std::string> arguments,
                              const std::vector<std::string>& more) {
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

class CipherEngineOpensslTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test runs the openssl command, so without it the tests are skipped rather than
        // failed.
        if (RunCommand({"openssl", "version"}) != 0) {
            GTEST_SKIP() << "the openssl command is not installed";
        }
    }
    testsupport::TemporaryFolder folder_;
    CipherEngine engine_;
};

TEST_F(CipherEngineOpensslTest, PublicKeyTextIsAnRsa1024KeyWithExponent17) {
    std::string privateText;
    std::string publicText;
    ASSERT_TRUE(engine_.GenerateKeyPair(1024, privateText, publicText));
    const std::string der = FromHex(publicText);
    // The public text is hex for a DER key of 160 bytes. Its first 29 bytes are compared with a
    // fixed header, and openssl's text dump below confirms the size and exponent on its own.
    ASSERT_EQ(der.size(), 160U);
    EXPECT_EQ(ToHex(der.substr(0, 29)),
              "30819D300D06092A864886F70D010101050003818B0030818702818100");
    WriteBytes(folder_ / "public.der", der);
    std::string output;
    ASSERT_EQ(RunCommand({"openssl", "pkey", "-pubin", "-inform", "DER", "-in",
                          (folder_ / "public.der").string(), "-noout", "-text"},
                         &output),
              0)
        << output;
    EXPECT_NE(output.find("Public-Key: (1024 bit)"), std::string::npos) << output;
    EXPECT_NE(output.find("Exponent: 17 (0x11)"), std::string::npos) << output;

    // The private text is PKCS #8 that openssl reads, of the same key.
    WriteBytes(folder_ / "private.der", FromHex(privateText));
    // openssl derives a public key from the engine's private DER; equality with the engine's
    // public DER shows that both texts belong to one key pair.
    ASSERT_EQ(
        RunCommand({"openssl", "pkey", "-inform", "DER", "-in", (folder_ / "private.der").string(),
                    "-pubout", "-outform", "DER", "-out", (folder_ / "derived.der").string()},
                   &output),
        0)
        << output;
    EXPECT_EQ(ReadBytes(folder_ / "derived.der"), der);
}

TEST_F(CipherEngineOpensslTest, KeyWrappedByOpensslUnwraps) {
    std::string privateText;
    std::string publicText;
    ASSERT_TRUE(engine_.GenerateKeyPair(1024, privateText, publicText));
    WriteBytes(folder_ / "public.der", FromHex(publicText));
    ASSERT_TRUE(engine_.GenerateSessionKey());
    // The message wrapped here is text: the session key's hex followed by the IV's hex.
    const std::string sessionKeyText =
        std::string(engine_.GetKeyHex()) + std::string(engine_.GetIvHex());
    WriteBytes(folder_ / "message", sessionKeyText);
    std::string output;
    ASSERT_EQ(
        RunCommand(With({"openssl", "pkeyutl", "-encrypt", "-pubin", "-keyform", "DER", "-inkey",
                         (folder_ / "public.der").string(), "-in", (folder_ / "message").string(),
                         "-out", (folder_ / "wrapped").string()},
                        kOaepSha1),
                   &output),
        0)
        << output;
    // openssl writes raw bytes, so they are turned into hex to match the engine's wrapped-key text
    // form and its length kWrappedKeyTextSize.
    const std::string wrappedText = ToHex(ReadBytes(folder_ / "wrapped"));
    ASSERT_EQ(wrappedText.size(), kWrappedKeyTextSize);
    std::string unwrapped;
    ASSERT_TRUE(engine_.DecryptFromPeer(privateText, wrappedText, unwrapped));
    EXPECT_EQ(unwrapped, sessionKeyText);
}

TEST_F(CipherEngineOpensslTest, KeyWrappedForAnOpensslKeyUnwrapsThere) {
    std::string output;
    // openssl makes its own 1024-bit key with exponent 17, the same shape as the engine's keys, so
    // the engine encrypts to a key it did not generate.
    ASSERT_EQ(
        RunCommand({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024",
                    "-pkeyopt", "rsa_keygen_pubexp:17", "-out", (folder_ / "private.pem").string()},
                   &output),
        0)
        << output;
    ASSERT_EQ(RunCommand({"openssl", "pkey", "-in", (folder_ / "private.pem").string(), "-pubout",
                          "-outform", "DER", "-out", (folder_ / "public.der").string()},
                         &output),
              0)
        << output;
    const std::string publicText = ToHex(ReadBytes(folder_ / "public.der"));
    // The DER key in hex must have the public-key text length that EncryptToPeer works with.
    ASSERT_EQ(publicText.size(), kPublicKeyTextSize);
    // The message is passed as 64 characters of text, so openssl's decrypted bytes must equal that
    // text exactly.
    const std::string message = "00112233445566778899AABBCCDDEEFFFFEEDDCCBBAA99887766554433221100";
    const std::string wrappedText = engine_.EncryptToPeer(publicText, message);
    ASSERT_EQ(wrappedText.size(), kWrappedKeyTextSize);
    WriteBytes(folder_ / "wrapped", FromHex(wrappedText));
    ASSERT_EQ(
        RunCommand(
            With({"openssl", "pkeyutl", "-decrypt", "-inkey", (folder_ / "private.pem").string(),
                  "-in", (folder_ / "wrapped").string(), "-out", (folder_ / "unwrapped").string()},
                 kOaepSha1),
            &output),
        0)
        << output;
    EXPECT_EQ(ReadBytes(folder_ / "unwrapped"), message);
}

TEST_F(CipherEngineOpensslTest, EncryptDataEqualsOpensslAes128Cfb) {
    const std::string key = "2B7E151628AED2A6ABF7158809CF4F3C";
    const std::string iv = "000102030405060708090A0B0C0D0E0F";
    // Key and IV are set as hex text, the same strings that openssl takes through -K and -iv.
    engine_.SetKeyHex(key);
    engine_.SetIvHex(iv);
    // The lengths are one byte, one block, one block plus one, a length that is not a multiple of
    // 16, and many blocks, so partial last blocks are compared as well.
    for (const std::size_t n : {1U, 16U, 17U, 68U, 5000U}) {
        std::string plain(n, '\0');
        for (std::size_t i = 0; i < n; ++i) {
            // The fill depends on n, so each length gets a different plaintext.
            plain[i] = static_cast<char>((i * 7 + n) & 0xFF);
        }
        WriteBytes(folder_ / "plain", plain);
        std::string output;
        ASSERT_EQ(RunCommand({"openssl", "enc", "-aes-128-cfb", "-K", key, "-iv", iv, "-in",
                              (folder_ / "plain").string(), "-out", (folder_ / "cipher").string()},
                             &output),
                  0)
            << output;
        std::string cipher(n, '\0');
        ASSERT_TRUE(engine_.EncryptData(cipher.data(), plain.data(), n));
        EXPECT_EQ(ToHex(cipher), ToHex(ReadBytes(folder_ / "cipher"))) << n;
    }
}

}  // namespace
