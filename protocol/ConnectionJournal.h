#pragma once

#include <cstddef>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class LogFile;
struct RecordedAttempt;

// The session's account of its connection: every attempt (each way tried,
// the step it reached, the error and the timings) and what happened to the
// connection after sign-in. Kept in memory for the session (the last
// kMaxKept entries), appended to a log file, and with a mirror (--verbose)
// also printed there. Like the attempts it records, it never holds a
// password, token, key or the contents of a record.
//
// Threads: any thread may add and read.
class ConnectionJournal {
public:
    static constexpr std::size_t kMaxKept = 1000;

    // `file`: where entries are appended; null keeps them in memory only.
    explicit ConnectionJournal(std::unique_ptr<LogFile> file = nullptr);
    ~ConnectionJournal();
    ConnectionJournal(const ConnectionJournal&) = delete;
    ConnectionJournal& operator=(const ConnectionJournal&) = delete;

    // Also prints every entry on `mirror` (not owned; null: nowhere).
    void SetMirror(std::FILE* mirror);

    // A finished attempt.
    void Add(const RecordedAttempt& attempt);
    // One event outside an attempt, as a line after the local time.
    void Note(std::string_view text);

    // The entries kept, oldest first, each as lines of text.
    std::vector<std::string> Entries() const;

private:
    void Keep(std::string entry);

    std::unique_ptr<LogFile> file_;
    mutable std::mutex mutex_;
    std::FILE* mirror_ = nullptr;
    std::deque<std::string> entries_;
};
