#pragma once

#include <string>

#include "platform/Registry.h"
#include "protocol/WireCodePage.h"

// The supporter ID and the enciphered password that the sign-in dialog keeps
// in the registry (HKEY_LOCAL_MACHINE). They are read from the key that
// string 104 names and written under kWriteKey; both keys are created when
// missing. Failed writes are ignored.
//
// Both are kept as they go to the relay, in bytes of the wire code page: the
// ID as a string value, the password as the 16 enciphered bytes of its
// code-page text. The strings given and returned are UTF-8.
class SavedCredentials {
public:
    static constexpr const char* kWriteKey = "Software\\Velmor\\Tandemio";
    static constexpr const char* kIdValue = "Supporter id";
    static constexpr const char* kPasswordValue = "Supporter password";
    static constexpr std::uint32_t kIdBufferSize = 13;

    // What a confirmed sign-in asks to keep.
    struct Choice {
        std::string id;
        bool saveId = false;
        std::string password;
        bool savePassword = false;
    };

    // `codePage` must outlive this object.
    SavedCredentials(Registry& registry, const WireCodePage& codePage)
        : registry_(registry), codePage_(codePage) {}

    // The saved ID; a value that is missing or longer than 13 bytes reads as
    // empty and is reset to an empty string.
    std::string LoadId(const std::string& readKey);
    // The saved password, deciphered (at most 13 bytes); a value that cannot
    // be read reads as empty and is deleted.
    std::string LoadPassword(const std::string& readKey);

    // What a confirmation writes: the ID when asked to save it and it is not
    // empty, else an empty ID; the enciphered password when asked and not
    // empty, else no password value at all.
    void Save(const std::string& id, bool saveId, const std::string& password, bool savePassword);
    void Save(const Choice& choice) {
        Save(choice.id, choice.saveId, choice.password, choice.savePassword);
    }

private:
    Registry& registry_;
    const WireCodePage& codePage_;
};

// Overwrites a string's characters before it is emptied, so that a password
// does not linger in memory that is later reused.
void WipeString(std::string& text);
