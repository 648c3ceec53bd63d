/*
 * Ends the process at once: all C output streams are flushed, then _Exit skips atexit handlers and
 * static destructors.
 */
#include <cstdio>
#include <cstdlib>

#include "protocol/ConsoleEvents.h"

namespace {

class ImmediateExit final : public ProcessExit {
public:
    void EndProcess(int status) override {
        std::fflush(nullptr);
        std::_Exit(status);
    }
};

}  // namespace

ProcessExit& ProcessExit::Immediate() {
    static ImmediateExit exit;
    return exit;
}
