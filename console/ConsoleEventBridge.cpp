#include "console/ConsoleEventBridge.h"

#include "console/CConsoleDlg.h"
#include "console/CSessionRecord.h"
#include "platform/qt/MessageBoxes.h"

ConsoleEventBridge::ConsoleEventBridge(CConsoleDlg& console) : console_(console) {}

ConsoleEventBridge::~ConsoleEventBridge() {
    gate_.Close();
}

void ConsoleEventBridge::AddSessionEntry(std::unique_ptr<CSessionRecord> record, int* delivered) {
    // The record moves in only when the call runs; a dropped call frees it.
    auto shared = std::make_shared<std::unique_ptr<CSessionRecord>>(std::move(record));
    gate_.Call(
        [this, shared, delivered] { console_.AddSessionEntry(std::move(*shared), delivered); });
}

void ConsoleEventBridge::UpdateSessionStatus(std::unique_ptr<CSessionRecord> carrier) {
    auto shared = std::make_shared<std::unique_ptr<CSessionRecord>>(std::move(carrier));
    gate_.Call([this, shared] { console_.UpdateSessionStatus(std::move(*shared)); });
}

void ConsoleEventBridge::SetServerTag(std::int32_t id, std::int32_t value) {
    gate_.Call([this, id, value] { console_.SetServerTag(id, value); });
}

void ConsoleEventBridge::CommitDetails(int row) {
    gate_.Call([this, row] { console_.CommitDetails(row); });
}

int ConsoleEventBridge::SelectionMark() {
    int mark = -1;
    gate_.Call([this, &mark] { mark = console_.SelectionMark(); });
    return mark;
}

void ConsoleEventBridge::ShowCodeNumber(std::int32_t id) {
    gate_.Call([this, id] { console_.ShowCodeNumber(id); });
}

void ConsoleEventBridge::ShowCodeText(RecordView<kEventRecordSize> record) {
    const std::string code = ParseSessionCreated(record).accessCode;
    gate_.Call([this, &code] { console_.ShowCodeText(code); });
}

void ConsoleEventBridge::ShowNotice(const std::string& text) {
    gate_.Call([&text] {
        MessageBoxes::Show(nullptr, QString(), QString::fromStdString(text), QMessageBox::Ok,
                           QMessageBox::Information);
    });
}

void ConsoleEventBridge::HideWindow() {
    gate_.Call([this] { console_.hide(); });
}
