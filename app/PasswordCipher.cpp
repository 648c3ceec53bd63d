/*
 * Implements the saved-password cipher on Crypto++ DES. StandardKey reverses the bits of each key
 * byte, DesSetKey builds the schedule for one direction from that key, and DesProcessBlock runs
 * one 8-byte block through it. EncryptSavedPassword and DecryptSavedPassword each make a fresh
 * cipher and process the two halves of the 16-byte record separately.
 */
#include "app/PasswordCipher.h"

#include <cstring>

namespace {

std::uint8_t ReverseBits(std::uint8_t byte) {
    std::uint8_t reversed = 0;
    for (int bit = 0; bit < 8; ++bit) {
        // Bit 0 of the input is shifted in first and ends up as bit 7, so 0x01 becomes 0x80 and
        // 0x06 becomes 0x60.
        reversed = static_cast<std::uint8_t>((reversed << 1U) | ((byte >> bit) & 1U));
    }
    return reversed;
}

}  // namespace

std::array<std::uint8_t, 8> PasswordCipher::StandardKey(const std::uint8_t* key) {
    std::array<std::uint8_t, 8> standard{};
    for (std::size_t i = 0; i < standard.size(); ++i) {
        standard[i] = ReverseBits(key[i]);
    }
    return standard;
}

void PasswordCipher::DesSetKey(const std::uint8_t* key, Direction direction) {
    auto standard = StandardKey(key);
    // DES ignores the parity bits; Crypto++ does not check them either.
    if (direction == Direction::Encrypt) {
        encryption_.SetKey(standard.data(), standard.size());
    } else {
        decryption_.SetKey(standard.data(), standard.size());
    }
    // The reversed key is wiped from the stack once the schedule holds it.
    std::memset(standard.data(), 0, standard.size());
    direction_ = direction;
    keyed_ = true;
}

void PasswordCipher::DesProcessBlock(const std::uint8_t* in, std::uint8_t* out) const {
    // Before any DesSetKey the block passes through unchanged; memmove is used because in and out
    // may be the same buffer.
    if (!keyed_) {
        std::memmove(out, in, kBlockSize);
        return;
    }
    if (direction_ == Direction::Encrypt) {
        encryption_.ProcessBlock(in, out);
    } else {
        decryption_.ProcessBlock(in, out);
    }
}

PasswordCipher::Saved PasswordCipher::EncryptSavedPassword(const char* password) {
    Saved block{};
    // strnlen stops at 13, so a longer password is cut and the rest of the 16 bytes stays zero. A
    // null password counts as empty.
    const std::size_t length = password == nullptr ? 0 : ::strnlen(password, kMaxPasswordLength);
    if (length > 0) {
        std::memcpy(block.data(), password, length);
    }

    PasswordCipher cipher;
    cipher.DesSetKey(kKey.data(), Direction::Encrypt);
    cipher.DesProcessBlock(block.data(), block.data());
    cipher.DesProcessBlock(block.data() + kBlockSize, block.data() + kBlockSize);
    return block;
}

CryptoPP::SecBlock<char> PasswordCipher::DecryptSavedPassword(const Saved& saved) {
    CryptoPP::SecBlock<char> text(kSavedSize);
    auto* bytes = reinterpret_cast<std::uint8_t*>(text.data());
    PasswordCipher cipher;
    cipher.DesSetKey(kKey.data(), Direction::Decrypt);
    cipher.DesProcessBlock(saved.data(), bytes);
    cipher.DesProcessBlock(saved.data() + kBlockSize, bytes + kBlockSize);
    // Setting index 13 to zero keeps the text at 13 bytes or fewer, even when the deciphered bytes
    // hold no zero.
    text[kMaxPasswordLength] = '\0';
    return text;
}
