#include "tools/relay/RelayLog.h"

#include <string>

void RelayLog::SetQuiet(bool quiet) {
    std::lock_guard lock(mutex_);
    quiet_ = quiet;
}

void RelayLog::Line(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (quiet_ || stream_ == nullptr) {
        return;
    }
    // Texts from consoles end up here: no control character reaches the
    // operator's terminal.
    std::string line(text);
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = '?';
        }
    }
    (void)std::fprintf(stream_, "relay: %s\n", line.c_str());
    (void)std::fflush(stream_);
}
