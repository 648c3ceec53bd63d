/*
 * Reads the relay's event records from CSessionClient one at a time and turns each into a
 * ConsoleEvents call, building session records through SessionRecordFactory from the parsed
 * fields. A status record in the online state is followed on the connection by a second block,
 * which is read before the next record. A failed read leads to the client's ConnectionBroken and
 * the thread returns. A forced exit first commits the selected details, hides the console and
 * shows a notice, then lets the client finish its requests before the process ends.
 */
#include "protocol/ReceiveThread.h"

#include "platform/ResourceLibrary.h"
#include "protocol/CSessionClient.h"
#include "protocol/SessionRecordFactory.h"
#include "resources/ResourceIds.h"
#include "session/CSessionRecord.h"

namespace {

constexpr std::size_t kNoticeBufferSize = 100;

// Tells ReceiveThread::Run whether to report a broken connection or to finish the requests and end
// the process.
enum class Ending { ConnectionBroken, ForcedExit };

// Reads records and dispatches them until the connection ends; says how.
class Dispatcher {
public:
    explicit Dispatcher(CSessionClient& client) : client_(client) {}

    Ending Run() {
        for (;;) {
            record_.fill(0);
            if (!client_.Receive(record_.data(), record_.size())) {
                return Ending::ConnectionBroken;
            }
            // Checked before Dispatch because it ends the loop with its own Ending, which Run
            // below answers with FinishRequests and EndProcess instead of ConnectionBroken.
            if (RecordCode(record_) == MSG_FORCED_EXIT) {
                ForcedExit();
                return Ending::ForcedExit;
            }
            if (!Dispatch()) {
                return Ending::ConnectionBroken;
            }
        }
    }

private:
    // False when the connection broke.
    bool Dispatch() {
        switch (RecordCode(record_)) {
            case MSG_CODE_CREATED: {
                auto record = SessionRecordFactory::MakeCreated(
                    ParseSessionCreated(record_, client_.CodePage()));
                // Taken before the record is handed to the console with std::move, after which it
                // is not used here.
                const std::int32_t id = record->Id();
                // Without a console the parsed event is dropped, but the record still counts as
                // handled and the loop keeps reading.
                if (ConsoleEvents* console = Console()) {
                    console->AddSessionEntry(std::move(record), nullptr);
                    console->ShowCodeNumber(id);
                }
                return true;
            }
            case MSG_NAMED_SESSION_CREATED:
                if (ConsoleEvents* console = Console()) {
                    console->AddSessionEntry(SessionRecordFactory::MakeCreated(
                                                 ParseSessionCreated(record_, client_.CodePage())),
                                             nullptr);
                }
                return true;
            case MSG_SESSION_ADDED:
                if (ConsoleEvents* console = Console()) {
                    const SessionCreatedEvent added =
                        ParseSessionCreated(record_, client_.CodePage());
                    // Starts at 1; the console gets a pointer to it and may change it, and the
                    // access code is shown only if it is still 1 afterwards.
                    int delivered = 1;
                    console->AddSessionEntry(SessionRecordFactory::MakeCreated(added), &delivered);
                    if (delivered == 1) {
                        console->ShowCodeText(added.accessCode);
                    }
                }
                return true;
            case MSG_NOTICE_1:
                return ShowNotice(IDS_NOTICE_1);
            case MSG_NOTICE_2:
                return ShowNotice(IDS_NOTICE_2);
            case MSG_NOTICE_3:
                return ShowNotice(IDS_NOTICE_3);
            case MSG_SESSION_STATUS:
                return UpdateStatus();
            case MSG_SERVER_TAG: {
                const ServerTagEvent tag = ParseServerTag(record_);
                if (ConsoleEvents* console = Console()) {
                    console->SetServerTag(tag.id, tag.value);
                }
                return true;
            }
            default:
                return true;  // unknown codes are skipped as one record
        }
    }

    // An online status brings a second, 120-byte block that must be read here before the next
    // record. Otherwise the next 68-byte read would take the first 68 bytes of that block as a
    // record, and every later record would be out of step.
    bool UpdateStatus() {
        const SessionStatusEvent status = ParseSessionStatus(record_, client_.CodePage());
        std::unique_ptr<CSessionRecord> carrier;
        if (status.state == CSessionRecord::Online) {
            Record<kOnlineBlockSize> block{};
            // A failed read of the block ends the loop just like a failed read of a record.
            if (!client_.Receive(block.data(), block.size())) {
                return false;
            }
            const OnlineBlock online = ParseOnlineBlock(block, client_.CodePage());
            carrier = SessionRecordFactory::MakeStatusCarrier(status, &online);
        } else {
            carrier = SessionRecordFactory::MakeStatusCarrier(status, nullptr);
        }
        if (ConsoleEvents* console = Console()) {
            console->UpdateSessionStatus(std::move(carrier));
        }
        return true;
    }

    // Always true, since a notice needs no further read.
    bool ShowNotice(int stringId) {
        if (ConsoleEvents* console = Console()) {
            console->ShowNotice(Resources().LoadString(stringId, kNoticeBufferSize));
        }
        return true;
    }

    // The details are committed before the window is hidden, so that the requests they cause are
    // among those FinishRequests lets leave. Without a console nothing is committed or shown, but
    // the process still ends.
    void ForcedExit() {
        ConsoleEvents* console = Console();
        if (console == nullptr) {
            return;
        }
        console->CommitDetails(console->SelectionMark());
        console->HideWindow();
        console->ShowNotice(Resources().LoadString(IDS_FORCED_EXIT, kNoticeBufferSize));
    }

    // Null only while the client is being destroyed.
    ConsoleEvents* Console() { return client_.WaitForConsole(); }

    CSessionClient& client_;
    // One event-size buffer of 68 bytes, reused for every read; the online block gets a buffer of
    // its own.
    Record<kEventRecordSize> record_{};
};

}  // namespace

// Only a forced exit gets past this check; after a broken connection the thread just returns and
// leaves the rest to the client.
void ReceiveThread::Run(CSessionClient& client) {
    if (Dispatcher(client).Run() == Ending::ConnectionBroken) {
        client.ConnectionBroken();
        return;
    }
    // The details the console committed on the way out reach the relay first.
    client.FinishRequests();
    client.Exit().EndProcess(0);
}
