#pragma once

#include <string>
#include <string_view>

// Secrets the program keeps outside its registry, each under a key of its own
// (a supporter ID, say): the desktop's keyring where there is one. Callers
// fall back to their own store when it is Unavailable.
class SecretStore {
public:
    enum class Result {
        Ok,
        NotFound,     // the keyring answered: nothing under that key
        Unavailable,  // no keyring, or it refused (locked, denied) or did not answer in time
    };

    virtual ~SecretStore() = default;

    // The secret's bytes under `key`. A locked keyring that the user does not
    // unlock may answer NotFound.
    virtual Result Read(std::string_view key, std::string& secret) = 0;
    // Stores `secret` under `key`, replacing what was there.
    virtual Result Write(std::string_view key, std::string_view secret) = 0;
    // Removes what is stored under `key`; Ok also when there was nothing. A
    // locked keyring that the user does not unlock may answer Ok and keep it.
    virtual Result Remove(std::string_view key) = 0;
};
