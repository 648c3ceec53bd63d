/*
 * Passes receive-thread events to the console through a gate that holds them while a console
 * command runs and releases them once CommandsFinished arrives. Run hands an event to gate_.Call
 * and Post to gate_.Post; both first wrap it in Timed, which reports how long it took when an
 * observer is set. Each method whose caller reads a result or passes a reference (delivered, mark,
 * code, text, carriesOn) uses Run and reads that local after Call returns; the others use Post.
 */
#include "console/ConsoleEventBridge.h"

#include "console/CConsoleDlg.h"
#include "platform/qt/MessageBoxes.h"
#include "session/CSessionRecord.h"

ConsoleEventBridge::ConsoleEventBridge(CConsoleDlg& console) : console_(console) {
    // An event never runs inside a command (say in the event loop of its
    // message box): it waits until the command has ended, then runs.
    gate_.SetHold([this] { return console_.CommandRunning(); });
    // Queued, so held events run from the event loop after the code that emitted CommandsFinished
    // has returned, not inside it.
    QObject::connect(
        &console_, &CConsoleDlg::CommandsFinished, &gate_, [this] { gate_.RunHeld(); },
        Qt::QueuedConnection);
}

ConsoleEventBridge::~ConsoleEventBridge() {
    gate_.Close();
}

std::function<void()> ConsoleEventBridge::Timed(std::function<void()> event) {
    return [this, event = std::move(event)] {
        // Without an observer the event runs untimed.
        if (!observer_) {
            event();
            return;
        }
        // The steady clock measures the duration even if the wall clock is changed meanwhile.
        const auto start = std::chrono::steady_clock::now();
        event();
        observer_(std::chrono::steady_clock::now() - start);
    };
}

void ConsoleEventBridge::Run(std::function<void()> event) {
    gate_.Call(Timed(std::move(event)));
}

void ConsoleEventBridge::Post(std::function<void()> event) {
    gate_.Post(Timed(std::move(event)));
}

void ConsoleEventBridge::AddSessionEntry(std::unique_ptr<CSessionRecord> record, int* delivered) {
    // The record moves in only when the call runs; a dropped call frees it.
    auto shared = std::make_shared<std::unique_ptr<CSessionRecord>>(std::move(record));
    // Nobody waits for a count, so the call is posted; with one it goes through Run, which fills
    // delivered before the caller reads it.
    if (delivered == nullptr) {
        Post([this, shared] { console_.AddSessionEntry(std::move(*shared), nullptr); });
        return;
    }
    Run([this, shared, delivered] { console_.AddSessionEntry(std::move(*shared), delivered); });
}

void ConsoleEventBridge::UpdateSessionStatus(std::unique_ptr<CSessionRecord> carrier) {
    auto shared = std::make_shared<std::unique_ptr<CSessionRecord>>(std::move(carrier));
    Post([this, shared] { console_.UpdateSessionStatus(std::move(*shared)); });
}

void ConsoleEventBridge::SetServerTag(std::int32_t id, std::int32_t value) {
    Post([this, id, value] { console_.SetServerTag(id, value); });
}

void ConsoleEventBridge::CommitDetails(int row) {
    Run([this, row] { console_.CommitDetails(row); });
}

int ConsoleEventBridge::SelectionMark() {
    // Stays -1 unless the event has run and set it.
    int mark = -1;
    Run([this, &mark] { mark = console_.SelectionMark(); });
    return mark;
}

void ConsoleEventBridge::ShowCodeNumber(std::int32_t id) {
    Run([this, id] { console_.ShowCodeNumber(id); });
}

void ConsoleEventBridge::ShowCodeText(const std::string& code) {
    // code is captured by reference, so it must outlive the call to Run.
    Run([this, &code] { console_.ShowCodeText(code); });
}

void ConsoleEventBridge::ShowNotice(const std::string& text) {
    Run([&text] {
        // No parent: the box belongs to no window.
        MessageBoxes::Show(nullptr, QString(), QString::fromStdString(text), QMessageBox::Ok,
                           QMessageBox::Information);
    });
}

bool ConsoleEventBridge::ConnectionLost() {
    // Stays false unless the console's OnConnectionLost ran and returned true.
    bool carriesOn = false;
    Run([this, &carriesOn] { carriesOn = console_.OnConnectionLost(); });
    return carriesOn;
}

void ConsoleEventBridge::HideWindow() {
    Run([this] { console_.HideForExit(); });
}
