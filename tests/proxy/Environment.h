#pragma once

#include <stdlib.h>

#include <string>

// The tests change their process's environment only while no other thread of
// theirs runs.
inline void SetVariable(const char* name, const std::string& value) {
    ::setenv(name, value.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
}

inline void UnsetVariable(const char* name) {
    ::unsetenv(name);  // NOLINT(concurrency-mt-unsafe)
}
