#pragma once

#include <string>

#include "platform/Registry.h"
#include "platform/SecretStore.h"
#include "protocol/WireCodePage.h"

// The supporter ID and the enciphered password that the sign-in dialog keeps
// in the registry (HKEY_LOCAL_MACHINE). They are read from the key that
// string 104 names and written under kWriteKey; both keys are created when
// missing. Failed writes are ignored.
//
// Both are kept as they go to the relay, in bytes of the wire code page: the
// ID as a string value, the password as the 16 enciphered bytes of its
// code-page text. The strings given and returned are UTF-8.
//
// Given a SecretStore (the desktop's keyring), a password to keep goes there
// instead, as its code-page bytes under the supporter ID; the registry then
// holds no password value, only the ID it is kept under (kKeyringValue), so
// that a password nobody asked to keep is never looked for and never comes
// back. A password the registry still holds (from an earlier version, or
// saved while the keyring was unavailable) is read first and moves to the
// keyring with the next save. Where the keyring is unavailable the registry
// value and its cipher serve as before.
class SavedCredentials {
public:
    static constexpr const char* kWriteKey = "Software\\Velmor\\Tandemio";
    static constexpr const char* kIdValue = "Supporter id";
    static constexpr const char* kPasswordValue = "Supporter password";
    static constexpr const char* kKeyringValue = "Supporter password in keyring";
    static constexpr std::uint32_t kIdBufferSize = 13;

    // What a confirmed sign-in asks to keep.
    struct Choice {
        std::string id;
        bool saveId = false;
        std::string password;
        bool savePassword = false;
    };

    // `codePage`, and `secrets` when given, must outlive this object.
    SavedCredentials(Registry& registry, const WireCodePage& codePage,
                     SecretStore* secrets = nullptr)
        : registry_(registry), codePage_(codePage), secrets_(secrets) {}

    // The saved ID; a value that is missing or longer than 13 bytes reads as
    // empty and is reset to an empty string.
    std::string LoadId(const std::string& readKey);
    // The saved password, deciphered (at most 13 bytes); a value that cannot
    // be read reads as empty and is deleted. Without one, the password in the
    // keyring, if the registry names one and the keyring gives it.
    std::string LoadPassword(const std::string& readKey);

    // What a confirmation writes: the ID when asked to save it and it is not
    // empty, else an empty ID; the password when asked and not empty (in the
    // keyring, else enciphered in the registry), else no password anywhere.
    void Save(const std::string& id, bool saveId, const std::string& password, bool savePassword);
    void Save(const Choice& choice) {
        Save(choice.id, choice.saveId, choice.password, choice.savePassword);
    }

private:
    // The ID the keyring keeps a password under, as `key` names it; empty
    // when none.
    std::string KeyringId(RegistryKey& key);
    std::string LoadFromKeyring(RegistryKey& key);
    // Keeps the password in the keyring under `id`; false when it cannot.
    bool SaveInKeyring(RegistryKey& key, const std::string& id, const std::string& password);
    // Removes the keyring's password (as far as the keyring lets it) and the
    // registry's note of it.
    void ForgetKeyring(RegistryKey& key);

    Registry& registry_;
    const WireCodePage& codePage_;
    SecretStore* secrets_;
};

// Overwrites a string's characters before it is emptied, so that a password
// does not linger in memory that is later reused.
void WipeString(std::string& text);
