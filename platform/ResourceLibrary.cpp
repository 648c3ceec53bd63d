/*
 * Loads a resource library with dlopen, keeps its lookup function, and serves strings and raw
 * bytes through it. Load unloads any earlier library first, and every lookup goes through
 * LoadBytes, which yields an empty span whenever no lookup is held. The string forms cut the text
 * so that it fits the caller's size without splitting a UTF-8 character.
 */
#include "platform/ResourceLibrary.h"

#include <dlfcn.h>

#include <cstring>

ResourceLibrary::~ResourceLibrary() {
    Unload();
}

bool ResourceLibrary::Load(const std::filesystem::path& file) {
    Unload();
    // An explicit path keeps dlopen from searching the library path.
    const auto path = file.has_parent_path() ? file : std::filesystem::path(".") / file;
    // RTLD_NOW resolves every symbol now, so a library with an unresolvable dependency fails here
    // rather than at its first lookup.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return false;
    }
    auto* lookup = reinterpret_cast<ConsoleResourceLookupFunction>(
        ::dlsym(handle, CONSOLE_RESOURCE_LOOKUP_SYMBOL));
    if (lookup == nullptr) {
        ::dlclose(handle);
        return false;
    }
    handle_ = handle;
    lookup_ = lookup;
    return true;
}

void ResourceLibrary::Unload() {
    lookup_ = nullptr;
    if (handle_ != nullptr) {
        ::dlclose(handle_);
        handle_ = nullptr;
    }
}

std::span<const unsigned char> ResourceLibrary::LoadBytes(ConsoleResourceKind kind, int id) const {
    if (lookup_ == nullptr) {
        return {};
    }
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    // Any answer but 1, or a null pointer, counts as missing; the span wraps the reported pointer
    // without copying.
    if (lookup_(kind, id, &data, &size) != 1 || data == nullptr) {
        return {};
    }
    return {data, size};
}

std::size_t Utf8PrefixLength(const char* text, std::size_t length, std::size_t maxBytes) {
    if (length <= maxBytes) {
        return length;
    }
    std::size_t cut = maxBytes;
    // Step back over continuation bytes to the start of the cut character.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return cut;
}

std::size_t ResourceLibrary::LoadString(int id, char* buffer, std::size_t size) const {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    const auto bytes = LoadBytes(CONSOLE_RESOURCE_STRING, id);
    const auto* text = reinterpret_cast<const char*>(bytes.data());
    const std::size_t length = bytes.empty() ? 0 : Utf8PrefixLength(text, bytes.size(), size - 1);
    if (length > 0) {
        std::memcpy(buffer, text, length);
    }
    // Reached also when the string is missing, so the buffer always ends up terminated, empty at
    // worst; length is at most size - 1, so this write stays inside.
    buffer[length] = '\0';
    return length;
}

std::string ResourceLibrary::LoadString(int id, std::size_t bufferSize) const {
    if (bufferSize == 0) {
        return {};
    }
    const auto bytes = LoadBytes(CONSOLE_RESOURCE_STRING, id);
    const auto* text = reinterpret_cast<const char*>(bytes.data());
    return {text, bytes.empty() ? 0 : Utf8PrefixLength(text, bytes.size(), bufferSize - 1)};
}

ResourceLibrary& Resources() {
    // Constructed on the first call; its destructor unloads the library at program exit.
    static ResourceLibrary library;
    return library;
}
