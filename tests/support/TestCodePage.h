#pragma once

#include "protocol/WireCodePage.h"

// The code page the console and the development relay use unless told
// otherwise (Windows-1252), made once for the test process.
inline const WireCodePage& TestCodePage() {
    static const WireCodePage codePage;
    return codePage;
}
