/*
 * Keeps a bounded account of connection entries. Add formats a finished attempt and Note stamps a
 * line with the local time; both pass through Keep, which under one lock appends to the log file,
 * prints to the mirror and keeps the newest kMaxKept in memory.
 */
#include "protocol/ConnectionJournal.h"

#include <chrono>
#include <ctime>

#include "platform/LogFile.h"
#include "transport/ConnectionRecord.h"

namespace {

std::string LocalNow() {
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32] = {};
    // strftime returns the number of characters written, or 0 when the text does not fit, so the
    // string holds exactly that many.
    return {text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local)};
}

}  // namespace

ConnectionJournal::ConnectionJournal(std::unique_ptr<LogFile> file) : file_(std::move(file)) {}

ConnectionJournal::~ConnectionJournal() = default;

void ConnectionJournal::SetMirror(std::FILE* mirror) {
    const std::lock_guard lock(mutex_);
    mirror_ = mirror;
}

void ConnectionJournal::Add(const RecordedAttempt& attempt) {
    Keep(attempt.Format());
}

void ConnectionJournal::Note(std::string_view text) {
    Keep(LocalNow() + " " + std::string(text) + "\n");
}

void ConnectionJournal::Keep(std::string entry) {
    const std::lock_guard lock(mutex_);
    if (file_) {
        file_->Append(entry);
    }
    if (mirror_ != nullptr) {
        static_cast<void>(std::fputs(entry.c_str(), mirror_));
        static_cast<void>(std::fflush(mirror_));
    }
    entries_.push_back(std::move(entry));
    if (entries_.size() > kMaxKept) {
        entries_.pop_front();
    }
}

std::vector<std::string> ConnectionJournal::Entries() const {
    const std::lock_guard lock(mutex_);
    return {entries_.begin(), entries_.end()};
}
