/*
 * Implements the exported lookup: string ids go to the sorted string table, and every other kind
 * is searched in the linked-in blob table by kind and id, the first match winning.
 */
#include <cstdint>
#include <span>
#include <string_view>

#include "resources/ConsoleResApi.h"
#include "resources/Strings.h"

namespace {

// Layout written by ResourceBlobs.S: kind and id as 32-bit, then the data's
// address and size as 64-bit.
struct BlobEntry {
    std::int32_t kind;
    std::int32_t id;
    const unsigned char* data;
    std::uint64_t size;
};

}  // namespace

extern "C" const BlobEntry console_resource_table[];
extern "C" const std::uint64_t console_resource_count;

extern "C" __attribute__((visibility("default"))) int ConsoleResourceLookup(
    int kind, int id, const unsigned char** data, size_t* size) {
    // Both out-pointers are required; neither is written on any path that returns 0.
    if (data == nullptr || size == nullptr) {
        return 0;
    }
    if (kind == CONSOLE_RESOURCE_STRING) {
        const std::string_view text = FindResourceString(id);
        if (text.data() == nullptr) {
            return 0;
        }
        *data = reinterpret_cast<const unsigned char*>(text.data());
        *size = text.size();
        return 1;
    }
    // A linear scan over console_resource_count entries.
    for (const auto& entry : std::span(console_resource_table, console_resource_count)) {
        if (entry.kind == kind && entry.id == id) {
            *data = entry.data;
            *size = entry.size;
            return 1;
        }
    }
    return 0;
}
