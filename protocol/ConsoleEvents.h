#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "protocol/MessageRecords.h"

class CSessionRecord;

// What the receive thread asks of the console. The receive thread calls these
// on its own thread; an implementation runs each call as one unit on the UI
// thread and returns when it is done, so the receive thread reads the next
// record only afterwards.
class ConsoleEvents {
public:
    virtual ~ConsoleEvents() = default;

    // A new entry; the console's list takes ownership. `delivered` is null or
    // points to 1, which the console may clear when it shows the code itself.
    virtual void AddSessionEntry(std::unique_ptr<CSessionRecord> record, int* delivered) = 0;
    // A status carrier: the console copies what it needs into the listed entry.
    virtual void UpdateSessionStatus(std::unique_ptr<CSessionRecord> carrier) = 0;
    virtual void SetServerTag(std::int32_t id, std::int32_t value) = 0;
    // Sends the edited details of a row when they changed; -1 is no row.
    virtual void CommitDetails(int row) = 0;
    // The session list's selection mark: a row index, or -1.
    virtual int SelectionMark() = 0;
    // A new access code, shown by the entry's id.
    virtual void ShowCodeNumber(std::int32_t id) = 0;
    // A further entry whose code (the text the record carried) the console shows.
    virtual void ShowCodeText(const std::string& code) = 0;
    // A message box with an OK button and the application name as caption;
    // returns when the supporter has dismissed it.
    virtual void ShowNotice(const std::string& text) = 0;
    virtual void HideWindow() = 0;
    // The connection broke after sign-in (not the relay's forced exit). True
    // when the console carries on without it, the receive thread then just
    // ends; false ends the process with status 0.
    virtual bool ConnectionLost() { return false; }
};

// Asks the supporter to confirm a sign-in the server questions. Called on the
// connection worker thread; returns true only for OK.
class SignInPrompt {
public:
    virtual ~SignInPrompt() = default;
    virtual bool ConfirmSignIn(const std::string& question) = 0;
};

// Ends the process. The one way the protocol layer ends it, so tests can see
// that it happened and with which status.
class ProcessExit {
public:
    virtual ~ProcessExit() = default;
    // Production: never returns. A test's implementation records and returns,
    // and the caller then stops what it was doing.
    virtual void EndProcess(int status) = 0;

    // Ends at once with `status`, without running the UI thread's shutdown:
    // everything that must last is written synchronously before this point.
    static ProcessExit& Immediate();
};
