#include "app/SavedCredentials.h"

#include <cryptopp/misc.h>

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
    std::uint32_t size = kIdBufferSize;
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
        key.DeleteValue(kPasswordValue);
        return {};
    }
    // A shorter value deciphers with zero bytes in the missing places.
    const auto text = PasswordCipher::DecryptSavedPassword(saved);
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
        key.SetValue(kIdValue, REG_SZ, "", 1);
    }
    if (savePassword && !password.empty()) {
        // The plaintext is the password's code-page bytes, as the relay gets them.
        std::string bytes = codePage_.ToWire(password);
        std::string first13 = bytes.substr(0, PasswordCipher::kMaxPasswordLength);
        WipeString(bytes);
        auto saved = PasswordCipher::EncryptSavedPassword(first13.c_str());
        WipeString(first13);
        key.SetValue(kPasswordValue, REG_BINARY, saved.data(), saved.size());
    } else {
        key.DeleteValue(kPasswordValue);
    }
}
