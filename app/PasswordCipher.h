#pragma once

#include <cryptopp/des.h>
#include <cryptopp/secblock.h>

#include <array>
#include <cstdint>

// The cipher of the saved password: DES (FIPS 46) in electronic-codebook
// fashion over two 8-byte blocks, under one fixed key whose bits are read
// least significant first within each byte. That is standard DES under the
// key with the bits of each byte reversed, which is how it is computed here.
//
// Each PasswordCipher holds its own key schedule, so no call depends on what
// another left behind.
class PasswordCipher {
public:
    enum class Direction { Encrypt, Decrypt };

    static constexpr std::size_t kBlockSize = 8;
    static constexpr std::size_t kSavedSize = 16;
    static constexpr std::size_t kMaxPasswordLength = 13;
    static constexpr std::array<std::uint8_t, 8> kKey = {0xA7, 0x3E, 0x51, 0xC2,
                                                         0x0B, 0x9D, 0x64, 0xF8};

    using Saved = std::array<std::uint8_t, kSavedSize>;

    // The 16 bytes saved for `password` (a NUL-terminated byte string of
    // which only the first 13 bytes count).
    static Saved EncryptSavedPassword(const char* password);

    // The password of 16 saved bytes as a NUL-terminated text of at most 13
    // bytes. The buffer wipes itself when released, so the clear password does
    // not linger in freed memory.
    static CryptoPP::SecBlock<char> DecryptSavedPassword(const Saved& saved);

    // Builds the key schedule for one direction from an 8-byte key in this
    // cipher's bit order.
    void DesSetKey(const std::uint8_t* key, Direction direction);
    // One block with the current schedule; `in` and `out` may be the same.
    void DesProcessBlock(const std::uint8_t* in, std::uint8_t* out) const;

    // The key in FIPS 46 bit order: the bits of each byte reversed.
    static std::array<std::uint8_t, 8> StandardKey(const std::uint8_t* key);

private:
    CryptoPP::DES::Encryption encryption_;
    CryptoPP::DES::Decryption decryption_;
    Direction direction_ = Direction::Encrypt;
    bool keyed_ = false;
};
