#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>

#include "resources/ConsoleResApi.h"

// The product's resource library (ConsoleRes.dll): strings, dialog templates,
// icons and sounds by numeric ID. Without a loaded library, or for an ID the
// library does not hold, every lookup yields empty text or no bytes.
//
// Load and Unload belong to start-up and shutdown on the main thread; lookups
// may come from any thread in between.
class ResourceLibrary {
public:
    ResourceLibrary() = default;
    ~ResourceLibrary();
    ResourceLibrary(const ResourceLibrary&) = delete;
    ResourceLibrary& operator=(const ResourceLibrary&) = delete;

    // Loads the library, replacing one loaded before. False when the file
    // cannot be loaded or does not export the lookup; the old library is gone
    // either way.
    bool Load(const std::filesystem::path& file);
    void Unload();
    bool IsLoaded() const { return lookup_ != nullptr; }

    // Copies string `id` into `buffer` of `size` bytes, NUL-terminated, cut to
    // at most size - 1 bytes and never inside a UTF-8 character. Returns the
    // length copied; 0 (and an empty buffer) when the string is missing.
    std::size_t LoadString(int id, char* buffer, std::size_t size) const;
    // The same cut for a buffer of `bufferSize` bytes, as a string.
    std::string LoadString(int id, std::size_t bufferSize) const;

    // The bytes of a template, icon or sound; empty when missing.
    std::span<const unsigned char> LoadBytes(ConsoleResourceKind kind, int id) const;

private:
    void* handle_ = nullptr;
    ConsoleResourceLookupFunction lookup_ = nullptr;
};

// The program's one resource library (`resourceLibrary`), loaded at start-up.
ResourceLibrary& Resources();

// The longest prefix of `text` of at most `maxBytes` bytes that does not end
// inside a UTF-8 character.
std::size_t Utf8PrefixLength(const char* text, std::size_t length, std::size_t maxBytes);
