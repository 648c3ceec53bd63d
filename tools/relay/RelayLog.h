#pragma once

#include <cstdio>
#include <mutex>
#include <string_view>

// The relay's log: one line per event, to a stream (standard error by
// default), or nowhere when quiet. Lines from different threads never mix.
class RelayLog {
public:
    explicit RelayLog(std::FILE* stream = stderr) : stream_(stream) {}

    void SetQuiet(bool quiet);
    void Line(std::string_view text);

private:
    std::mutex mutex_;
    std::FILE* stream_;
    bool quiet_ = false;
};
