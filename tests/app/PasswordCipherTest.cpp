/*
 * Checks PasswordCipher in five ways. Its DES core is run against known vectors under bit-reversed
 * keys, and saved passwords are compared with openssl's DES-ECB output for the same fixed key.
 * Round trips keep at most 13 bytes, the two 8-byte blocks are encrypted independently, and only
 * the top bit of each key byte is ignored.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "app/PasswordCipher.h"
#include "support/ScratchFolder.h"

namespace {

using Block = std::array<std::uint8_t, 8>;

// Reads 16 hex digits, two per byte, into an 8-byte block; a shorter string is not checked for.
Block FromHex(const char* hex) {
    Block block{};
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<std::uint8_t>(std::stoul(std::string(hex + 2 * i, 2), nullptr, 16));
    }
    return block;
}

// Writes upper-case, two-digit hex per byte, the form the vectors and the openssl output are
// compared in.
std::string Hex(const std::uint8_t* bytes, std::size_t size) {
    std::string hex;
    char digits[3];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
        hex += digits;
    }
    return hex;
}

TEST(PasswordCipherTest, PublishedDesVectorsHoldUnderBitReversedKeys) {
    // The cipher reads key bits least significant first; so a published
    // vector holds once the key's bytes have their bits reversed, as written
    // out here by hand (13 is C8, 34 is 2C, ...).
    struct Vector {
        const char* standardKey;
        const char* cipherKey;
        const char* plain;
        const char* cipher;
    };
    const Vector vectors[] = {
        {"133457799BBCDFF1", "C82CEA9ED93DFB8F", "0123456789ABCDEF", "85E813540F0AB405"},
        {"0E329232EA6D0D73", "704C494C57B6B0CE", "8787878787878787", "0000000000000000"},
        {"0123456789ABCDEF", "80C4A2E691D5B3F7", "4E6F772069732074", "3FA40E8A984D4815"},
        {"0101010101010101", "8080808080808080", "95F8A5E5DD31D900", "8000000000000000"},
    };
    for (const auto& v : vectors) {
        const Block key = FromHex(v.cipherKey);
        // StandardKey turns the cipher-order key back into the standard one, so each vector row
        // checks its own hand-reversed key.
        EXPECT_EQ(PasswordCipher::StandardKey(key.data()), FromHex(v.standardKey)) << v.standardKey;
        PasswordCipher cipher;
        cipher.DesSetKey(key.data(), PasswordCipher::Direction::Encrypt);
        Block block = FromHex(v.plain);
        cipher.DesProcessBlock(block.data(), block.data());  // in place
        EXPECT_EQ(Hex(block.data(), 8), v.cipher) << v.standardKey;
        // Decrypting the result with the same key must give back the plain block.
        cipher.DesSetKey(key.data(), PasswordCipher::Direction::Decrypt);
        cipher.DesProcessBlock(block.data(), block.data());
        EXPECT_EQ(Hex(block.data(), 8), v.plain) << v.standardKey;
    }
}

TEST(PasswordCipherTest, SavedPasswordsMatchOpensslDesEcb) {
    ScratchFolder folder;
    const auto plainFile = folder.Path() / "plain";
    const std::string password = "s3cret pass#";
    // Sixteen bytes: the 12-byte password followed by zeros. That is two whole DES blocks, so
    // openssl runs with -nopad, and the buffer is the one the cipher pads with.
    std::string plain(16, '\0');
    plain.replace(0, password.size(), password);
    std::ofstream(plainFile, std::ios::binary) << plain;

    // The fixed key A7 3E 51 C2 0B 9D 64 F8 with the bits of each byte
    // reversed: the same key in the order DES and openssl read it.
    const std::string command =
        "openssl enc -des-ecb -provider legacy -provider default -nopad -K E57C8A43D0B9261F -in " +
        plainFile.string() + " | od -An -tx1 -v";
    // od prints each byte as two hex digits without offsets; -v keeps repeated lines from being
    // folded.
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    // Also fails when openssl cannot load the legacy provider that DES needs; the command is shown
    // with the failure.
    ASSERT_EQ(::pclose(pipe), 0) << "openssl failed: " << command;
    std::string opensslHex;
    // Keeps only the hex digits, upper-cased, so od's spaces and newlines drop out.
    for (const char c : output) {
        if (std::isxdigit(static_cast<unsigned char>(c)) != 0) {
            opensslHex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    const auto saved = PasswordCipher::EncryptSavedPassword(password.c_str());
    EXPECT_EQ(Hex(saved.data(), saved.size()), opensslHex);
}

TEST(PasswordCipherTest, RoundTripKeepsUpTo13Bytes) {
    // Lengths 0, 1, 12, 13 and 15, plus a 5-byte UTF-8 text. "fourteen chars!" comes back as
    // "fourteen char", its first 13 bytes.
    const char* passwords[] = {
        "", "a", "twelve chars", "thirteen char", "fourteen chars!", "\xC3\xA9t\xC3\xA9"};
    for (const char* password : passwords) {
        const auto text =
            PasswordCipher::DecryptSavedPassword(PasswordCipher::EncryptSavedPassword(password));
        EXPECT_EQ(std::string(text.data()), std::string(password).substr(0, 13)) << password;
    }
    // An empty password encrypts to the same bytes as sixteen zero bytes, so the padding is zeros.
    EXPECT_EQ(PasswordCipher::EncryptSavedPassword(""),
              PasswordCipher::EncryptSavedPassword(std::string(16, '\0').c_str()));
}

TEST(PasswordCipherTest, BlocksAreIndependentAndDeterministic) {
    // "samepre-" fills exactly the first 8-byte block, so only the second blocks may differ.
    const auto a = PasswordCipher::EncryptSavedPassword("samepre-AAAA");
    const auto b = PasswordCipher::EncryptSavedPassword("samepre-BBBB");
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 8, b.begin()));
    EXPECT_FALSE(std::equal(a.begin() + 8, a.end(), b.begin() + 8));
    EXPECT_EQ(a, PasswordCipher::EncryptSavedPassword("samepre-AAAA"));
}

TEST(PasswordCipherTest, DecryptedTextEndsAtByte13WhateverWasStored) {
    PasswordCipher::Saved stored;
    // Any nonzero filler; the decrypted text must still end by byte 13, whatever the stored bytes
    // decrypt to.
    stored.fill(0x5A);
    const auto text = PasswordCipher::DecryptSavedPassword(stored);
    EXPECT_LE(std::strlen(text.data()), 13U);
    EXPECT_EQ(text[13], '\0');
}

// Flips each of the 64 key bits in turn. The cipher reads bits least significant first, so the
// bits DES ignores sit at bit 7 of each byte; every other flip must change the output.
TEST(PasswordCipherTest, OnlyTheMostSignificantKeyBitsHaveNoEffect) {
    const Block plain = FromHex("0011223344556677");
    auto encrypt = [&](const Block& key) {
        PasswordCipher cipher;
        cipher.DesSetKey(key.data(), PasswordCipher::Direction::Encrypt);
        Block out{};
        cipher.DesProcessBlock(plain.data(), out.data());
        return out;
    };
    Block key{};
    // The fixed saved-password key serves as a key with known output.
    std::copy(PasswordCipher::kKey.begin(), PasswordCipher::kKey.end(), key.begin());
    const Block reference = encrypt(key);
    for (std::size_t byte = 0; byte < 8; ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            Block changed = key;
            changed[byte] ^= static_cast<std::uint8_t>(1U << bit);
            if (bit == 7) {
                EXPECT_EQ(encrypt(changed), reference) << "byte " << byte << " bit " << bit;
            } else {
                EXPECT_NE(encrypt(changed), reference) << "byte " << byte << " bit " << bit;
            }
        }
    }
}

}  // namespace
