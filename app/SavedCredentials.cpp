/*
 * Reads and writes the saved supporter ID and password, keeping the password in the keyring where
 * possible. LoadPassword tries the enciphered registry value first and, when that is absent,
 * follows the keyring ID noted in the registry. Save writes the ID; it then puts the password in
 * the keyring and deletes the registry value, falls back to the cipher when the keyring refuses,
 * or clears both places when no password is to be kept. All text crosses the wire code page, and
 * temporary copies of the password are wiped.
 */
#include "app/SavedCredentials.h"

#include <cryptopp/misc.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "app/PasswordCipher.h"

void WipeString(std::string& text) {
    CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte*>(text.data()), text.size());
    text.clear();
}

std::string SavedCredentials::LoadId(const std::string& readKey) {
    RegistryKey key;
    if (registry_.CreateKey(HKEY_LOCAL_MACHINE, readKey, key) != REGISTRY_OK) {
        return {};
    }
    std::array<char, kIdBufferSize + 1> buffer{};  // one more: always terminated
    // size leaves out the extra byte, so a value that fills all 13 bytes is still ended by the
    // zeroed last byte.
    std::uint32_t size = kIdBufferSize;
    // Any failed read, a value too long for the buffer among them, resets the ID to an empty
    // string.
    if (key.QueryValue(kIdValue, nullptr, buffer.data(), &size) != REGISTRY_OK) {
        key.SetValue(kIdValue, REG_SZ, "", 1);
        return {};
    }
    return codePage_.FromWire(buffer.data());
}

std::string SavedCredentials::LoadPassword(const std::string& readKey) {
    RegistryKey key;
    if (registry_.CreateKey(HKEY_LOCAL_MACHINE, readKey, key) != REGISTRY_OK) {
        return {};
    }
    PasswordCipher::Saved saved{};
    std::uint32_t size = saved.size();
    if (key.QueryValue(kPasswordValue, nullptr, saved.data(), &size) != REGISTRY_OK) {
        // An unreadable value is deleted before the keyring is tried, so the next load goes
        // straight to the keyring.
        key.DeleteValue(kPasswordValue);
        return LoadFromKeyring(key);
    }
    // A shorter value deciphers with zero bytes in the missing places.
    const auto text = PasswordCipher::DecryptSavedPassword(saved);
    // The ciphertext copy is wiped here; the deciphered text wipes itself when it is released.
    CryptoPP::SecureWipeArray(saved.data(), saved.size());
    return codePage_.FromWire(text.data());
}

void SavedCredentials::Save(const std::string& id, bool saveId, const std::string& password,
                            bool savePassword) {
    RegistryKey key;
    if (registry_.CreateKey(HKEY_LOCAL_MACHINE, kWriteKey, key) != REGISTRY_OK) {
        return;
    }
    if (saveId && !id.empty()) {
        key.SetString(kIdValue, codePage_.ToWire(id));
    } else {
        // An empty ID is written rather than deleted, which matches what LoadId resets to.
        key.SetValue(kIdValue, REG_SZ, "", 1);
    }
    if (savePassword && !password.empty()) {
        if (SaveInKeyring(key, id, password)) {
            // Once the keyring holds the password, the registry copy is removed so the two cannot
            // differ.
            key.DeleteValue(kPasswordValue);
            return;
        }
        // The plaintext is the password's code-page bytes, as the relay gets them.
        std::string bytes = codePage_.ToWire(password);
        // Only the first 13 code-page bytes are enciphered, so a 20-byte password keeps bytes 0 to
        // 12.
        std::string first13 = bytes.substr(0, PasswordCipher::kMaxPasswordLength);
        WipeString(bytes);
        auto saved = PasswordCipher::EncryptSavedPassword(first13.c_str());
        WipeString(first13);
        key.SetValue(kPasswordValue, REG_BINARY, saved.data(), saved.size());
    } else {
        key.DeleteValue(kPasswordValue);
        ForgetKeyring(key);
    }
}

std::string SavedCredentials::KeyringId(RegistryKey& key) {
    std::array<char, kIdBufferSize + 1> buffer{};
    std::uint32_t size = kIdBufferSize;
    if (key.QueryValue(kKeyringValue, nullptr, buffer.data(), &size) != REGISTRY_OK) {
        return {};
    }
    return codePage_.FromWire(buffer.data());
}

std::string SavedCredentials::LoadFromKeyring(RegistryKey& key) {
    const std::string id = KeyringId(key);
    std::string bytes;
    // No keyring, no noted ID or a failed read each give an empty password.
    if (secrets_ == nullptr || id.empty() || secrets_->Read(id, bytes) != SecretStore::Result::Ok) {
        return {};
    }
    // The registry's rule: at most 13 bytes, up to the first NUL.
    std::string first13 = bytes.substr(0, PasswordCipher::kMaxPasswordLength);
    WipeString(bytes);
    std::string text = codePage_.FromWire(first13.c_str());
    WipeString(first13);
    return text;
}

bool SavedCredentials::SaveInKeyring(RegistryKey& key, const std::string& id,
                                     const std::string& password) {
    if (secrets_ == nullptr || id.empty()) {
        return false;
    }
    std::string bytes = codePage_.ToWire(password);
    // The cut to 13 bytes makes the keyring keep the same bytes the registry cipher would.
    bytes.resize(std::min(bytes.size(), std::size_t{PasswordCipher::kMaxPasswordLength}));
    const bool saved = secrets_->Write(id, bytes) == SecretStore::Result::Ok;
    WipeString(bytes);
    if (!saved) {
        return false;
    }
    // A password kept under an earlier, different ID is removed only after the new write has
    // succeeded; switching from ID A to B removes A's secret.
    if (const std::string previous = KeyringId(key); !previous.empty() && previous != id) {
        secrets_->Remove(previous);
    }
    // The note is written last, so a failed keyring write leaves any earlier note as it was.
    key.SetString(kKeyringValue, codePage_.ToWire(id));
    return true;
}

void SavedCredentials::ForgetKeyring(RegistryKey& key) {
    const std::string id = KeyringId(key);
    if (id.empty()) {
        return;
    }
    // A locked keyring may keep it; without the note it is never read again.
    if (secrets_ != nullptr) {
        secrets_->Remove(id);
    }
    key.DeleteValue(kKeyringValue);
}
