#pragma once

#include "console/CConsoleDlg.h"
#include "platform/WindowSystem.h"

// Another program's way into the running console beside its X11 window: the
// application tells it when the console window comes and goes, and hands it
// the replies to the access-code requests that it made itself. UI thread only.
class ConsolePeer : public AccessCodeReplySink {
public:
    // The console window once signed in; nullptr when it has gone.
    virtual void ConsoleChanged(CConsoleDlg* console) = 0;
    // Whether `requester` stands for a request this peer made.
    virtual bool OwnsRequester(WindowHandle requester) const = 0;
};
