#pragma once

#include <stddef.h>

// The plain C interface that ConsoleRes.dll exports. A replacement library
// only has to export this one function.

#ifdef __cplusplus
extern "C" {
#endif

enum ConsoleResourceKind {
    CONSOLE_RESOURCE_STRING = 1,    // UTF-8 text, no terminator counted in the size
    CONSOLE_RESOURCE_TEMPLATE = 2,  // a Qt Designer .ui document
    CONSOLE_RESOURCE_ICON = 3,      // a PNG image
    CONSOLE_RESOURCE_SOUND = 4,     // a WAV file
};

// Finds resource `id` of `kind`. Returns 1 and points *data at *size bytes
// that stay valid while the library is loaded, or returns 0.
typedef int (*ConsoleResourceLookupFunction)(int kind, int id, const unsigned char** data,
                                             size_t* size);
#define CONSOLE_RESOURCE_LOOKUP_SYMBOL "ConsoleResourceLookup"

int ConsoleResourceLookup(int kind, int id, const unsigned char** data, size_t* size);

#ifdef __cplusplus
}
#endif
