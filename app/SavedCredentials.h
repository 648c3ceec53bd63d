#pragma once

#include <string>

#include "platform/Registry.h"

// The supporter ID and the enciphered password that the sign-in dialog keeps
// in the registry (HKEY_LOCAL_MACHINE). They are read from the key that
// string 104 names and written under kWriteKey; both keys are created when
// missing. Failed writes are ignored.
class SavedCredentials {
public:
    static constexpr const char* kWriteKey = "Software\\Velmor\\Tandemio";
    static constexpr const char* kIdValue = "Supporter id";
    static constexpr const char* kPasswordValue = "Supporter password";
    static constexpr std::uint32_t kIdBufferSize = 13;

    explicit SavedCredentials(Registry& registry) : registry_(registry) {}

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

private:
    Registry& registry_;
};

// Overwrites a string's characters before it is emptied, so that a password
// does not linger in memory that is later reused.
void WipeString(std::string& text);
