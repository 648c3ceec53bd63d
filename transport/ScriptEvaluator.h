#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

class CancelSignal;

// Runs an automatic-configuration script's FindProxyForURL(url, host) with
// pacparser, in a helper program (kHelperName) started without a shell for
// each evaluation. The helper answers on a pipe; it is killed when it takes
// longer than the time limit, answers more than kMaxAnswerSize bytes or the
// caller's cancel signal is raised, so a broken or hostile script can neither
// hang nor crash the caller, and pacparser's process-wide state never lives
// in the caller. The helper inherits nothing but its pipes (no environment,
// no other descriptor) and limits its own memory, CPU time and open files.
//
// Any thread may call; evaluations are independent processes.
class ScriptEvaluator {
public:
    static constexpr std::chrono::milliseconds kTimeLimit{5000};
    static constexpr std::size_t kMaxAnswerSize = std::size_t{64} * 1024;
    static constexpr std::string_view kHelperName = "pacworker";

    // `cancel` (not owned; null: none) ends a running evaluation at once.
    explicit ScriptEvaluator(std::chrono::milliseconds timeLimit = kTimeLimit,
                             const CancelSignal* cancel = nullptr);

    // The helper program: beside the running executable, else in the folder
    // $CONSOLE_BIN_DIR names. Empty when neither holds it.
    static std::filesystem::path FindHelper();

    // Whether a URL or host may be handed to the script: 1 to 2048 printable
    // ASCII characters without quotes, backslashes or spaces (the helper
    // builds a script call from them).
    static bool IsSafeArgument(std::string_view text);

    // Evaluates the script in `scriptFile` for one target. True with the
    // script's answer in `answer` (possibly empty); false, with `answer`
    // empty, when an argument is refused, the helper is missing or cannot
    // start, the script fails to load or run or hits one of the helper's
    // limits, the time or size limit is exceeded, or the evaluation is
    // cancelled.
    bool Evaluate(const std::filesystem::path& scriptFile, std::string_view url,
                  std::string_view host, std::string& answer) const;

private:
    std::chrono::milliseconds timeLimit_;
    const CancelSignal* cancel_;
};
