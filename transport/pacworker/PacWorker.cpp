// pacworker SCRIPT-FILE URL HOST
//
// Evaluates FindProxyForURL(URL, HOST) of the automatic-configuration script
// in SCRIPT-FILE with pacparser and writes the answer, as it is, to standard
// output. Exit status 0 on success; 1 for bad arguments, 2 when the engine
// does not start, 3 when the script does not load, 4 when the call fails, 5
// when the answer cannot be written, 6 when the limits cannot be set.
//
// The caller enforces the time limit and starts the helper with nothing
// inherited but its pipes; the helper limits what a hostile script can take
// before running it: address space, CPU time, open files, no file writes and
// no core file. A script that reaches a limit fails (or the system ends the
// helper), and the caller gets no answer.

#include <pacparser.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "platform/Sanitizers.h"

namespace {

// A script's whole engine fits in a few MiB; far more than that is a script
// that grows without end.
constexpr rlim_t kAddressSpace = rlim_t{256} * 1024 * 1024;
// Seconds of CPU; the caller's wall-clock limit is 5 s, so this only bounds a
// helper whose caller is gone. SIGXCPU at the soft limit ends the helper.
constexpr rlim_t kCpuSeconds = 5;
constexpr rlim_t kCpuSecondsHard = 6;
// The pipes, the script file, and the resolver's sockets and files.
constexpr rlim_t kOpenFiles = 32;

bool Limit(int resource, rlim_t soft, rlim_t hard) {
    const rlimit limit{soft, hard};
    return ::setrlimit(resource, &limit) == 0;
}

bool LimitResources() {
    return Limit(RLIMIT_CORE, 0, 0) && Limit(RLIMIT_FSIZE, 0, 0) &&
           Limit(RLIMIT_CPU, kCpuSeconds, kCpuSecondsHard) &&
           Limit(RLIMIT_NOFILE, kOpenFiles, kOpenFiles) &&
           (kUnderSanitizer || Limit(RLIMIT_AS, kAddressSpace, kAddressSpace));
}

enum ExitStatus : int {
    EXIT_ANSWERED = 0,
    EXIT_USAGE = 1,
    EXIT_NO_ENGINE = 2,
    EXIT_NO_SCRIPT = 3,
    EXIT_NO_ANSWER = 4,
    EXIT_WRITE_FAILED = 5,
    EXIT_NO_LIMITS = 6,
};

// pacparser reports script errors on stderr; the caller only needs the status.
int DiscardMessage(const char* /*format*/, va_list /*arguments*/) {
    return 0;
}

bool WriteAll(const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, text, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        text += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

// Ends at once: pacparser's engine is not worth tearing down in a process that
// is about to end, and exit handlers (leak checkers included) have nothing to say.
[[noreturn]] void End(ExitStatus status) {
    ::_exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        End(EXIT_USAGE);
    }
    if (!LimitResources()) {
        End(EXIT_NO_LIMITS);
    }

    pacparser_set_error_printer(&DiscardMessage);
    if (pacparser_init() == 0) {
        End(EXIT_NO_ENGINE);
    }
    if (pacparser_parse_pac_file(argv[1]) == 0) {
        End(EXIT_NO_SCRIPT);
    }
    const char* answer = pacparser_find_proxy(argv[2], argv[3]);
    if (answer == nullptr) {
        End(EXIT_NO_ANSWER);
    }
    End(WriteAll(answer, std::strlen(answer)) ? EXIT_ANSWERED : EXIT_WRITE_FAILED);
}
