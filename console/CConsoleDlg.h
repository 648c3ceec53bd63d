#pragma once

#include <QByteArray>
#include <QDialog>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/TopInsertedRows.h"
#include "console/WaitingCount.h"
#include "console/WaitingTimes.h"
#include "platform/WindowSystem.h"
#include "protocol/MessageRecords.h"
#include "widgets/CHtmlCtrl.h"

class CSessionClient;
class CSessionList;
class CSessionRecord;
class ConnectionLostBar;
class ConsoleSettings;
class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class ConsoleStatusBar;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class SessionListFilter;
class SoundPlayer;
class StyledListCtrl;

// Sends a requester window the numeric value of a new access code.
class AccessCodeReplySink {
public:
    virtual ~AccessCodeReplySink() = default;
    virtual void SendAccessCodeReply(WindowHandle requester, std::int32_t code) = 0;
};

// The supporter's main window: the session list with its commands and the
// details form on the first page, the service's web page on the second.
//
// Every operation runs on the UI thread. The receive thread reaches the
// event operations (AddSessionEntry, UpdateSessionStatus, SetServerTag,
// CommitDetails, ShowCodeNumber, ShowCodeText) only through a
// ConsoleEventBridge, which runs each as one unit here, and never while a
// command runs (CommandRunning): an event that arrives while a command's box
// or dialog is open waits until the command has ended.
//
// Each row is bound to its record by the record's id, kept as the row's data
// value; texts shown in the list are never used to find a record.
//
// Invariant: the current row is -1 or the row of the record the form shows,
// and it is the list's selected row. Nothing the supporter typed is dropped
// by an event: before an event moves the current row, the form is committed
// as a row change would commit it, and an event for the current row changes
// only the form fields it carries.
class CConsoleDlg : public QDialog {
    Q_OBJECT

public:
    // Control IDs of template 1103.
    enum Control : int {
        kSessionList = 1009,
        kDeleteButton = 1010,
        kMemo = 1011,
        kSaveButton = 1012,
        kTabs = 1013,
        kLaunchButton = 1014,
        kCreateButton = 1016,
        kWebPlaceholder = 1023,
        kPeerText = 1034,
        kInfo1 = 1035,
        kInfo2 = 1036,
        kInfo3 = 1037,
        kAccountText = 1038,
        kOnlineText = 1039,
        kExpiredText = 1040,
        kCategory = 1041,
        kChoice1 = 1042,
        kChoice2 = 1043,
        kChoice3 = 1044,
        kMemoCount = 1045,
        kFilter = 1046,
    };
    // The memo's limit in code-page bytes; the development relay takes more.
    static constexpr int kMaxMemoBytes = DetailsHeader::kMaxMemoLength;
    static constexpr const char* kEmptyPasswordMarker = "jkvbSwuQnioi";

    explicit CConsoleDlg(QWidget* parent = nullptr);
    ~CConsoleDlg() override;

    // False when template 1103 could not be built with every control.
    bool IsValid() const { return valid_; }

    // Stores the connected client and the record list (both outlive the
    // dialog) and copies namedSessionMode; then sets the dialog up: columns,
    // form, categories, the web page signed in.
    void AttachSession(CSessionClient& client, CSessionList& list);
    // Where replies to access-code requests go; none drops them.
    void SetReplySink(AccessCodeReplySink* sink) { replySink_ = sink; }
    // Where the window's layout is kept (outlives the dialog): its size and
    // place, the split between list and form, the columns' widths and the
    // sort order are restored from there now (after AttachSession) and
    // written back when the console closes.
    void UseSettings(ConsoleSettings& settings);
    // Where the waiting column reads the time, and how often it is
    // refreshed (each minute unless set): for tests, which cannot wait
    // minutes.
    void SetWaitingClock(std::function<WaitingTimes::Clock::time_point()> now,
                         std::chrono::milliseconds refresh);
    // The folder the viewer is started from (the program's own).
    void SetProgramFolder(std::filesystem::path folder) { programFolder_ = std::move(folder); }

    // The details form.
    void ReadFormStrings();
    void ShowFormStrings();
    void EnableDetails(bool on);
    int GetChoice() const;
    void SetChoice(int choice);
    std::string GetCategoryText() const;
    void SelectCategory(std::string_view name);
    void ShowDetails(const CSessionRecord& record);
    void ClearDetails();
    bool CommitDetails(int row);
    bool CommitDetailsForced(int row);

    // Events.
    void AddSessionEntry(std::unique_ptr<CSessionRecord> record, int* delivered);
    void UpdateSessionStatus(std::unique_ptr<CSessionRecord> carrier);
    void SetServerTag(std::int32_t id, std::int32_t value);
    void ShowCodeNumber(std::int32_t id);
    void ShowCodeText(std::string_view code);
    // Another program asks for a new access code; the reply follows the next
    // new entry.
    void RequestAccessCode(WindowHandle requester);
    void LaunchViewer();
    // From outside the list (a desktop notice, the tray): brings the console
    // up and makes the entry with `id` the current row, as selecting it does;
    // LaunchViewerFor then launches its viewer. An entry without a row only
    // brings the console up.
    void ShowEntry(std::int32_t id);
    void LaunchViewerFor(std::int32_t id);
    // Un-minimises, shows, raises and activates the console.
    void BringUp();

    // Commands.
    void OnCreate();
    void OnDelete();
    void OnSave();
    void OnRowClick(int row);
    void OnSelectionChange(int row);
    void OnDoubleClick(int row);
    void OnListKey(int key);

    // The server ends the console: the window goes, but the program carries
    // on until the server's notice has been read. Hiding ends the modal run;
    // EndingForServer tells its caller why.
    void HideForExit();
    bool EndingForServer() const { return endingForServer_; }

    // The connection to the relay broke after sign-in: the bar says so,
    // commands that need the relay are disabled, and the list and the form
    // stay as they are; details committed meanwhile are kept for the next
    // sign-in. False (nothing changes) when the console is ending anyway.
    bool OnConnectionLost();
    // What the bar and the status bar say while the connection is lost: the
    // next try comes in `seconds`, one runs now, or the supporter must sign
    // in again.
    void ShowReconnectIn(int seconds);
    void ShowReconnecting();
    void ShowSignedOut();
    // Signed in again on the attached client. The details committed while
    // the connection was lost, and those still in the form, are sent now;
    // until the relay has announced their entries again they win over what
    // the announcement carries (the relay announced before it read them).
    // Call before the new connection's events are delivered.
    void OnReconnected();
    bool IsConnected() const { return connected_; }
    ConnectionLostBar& LostBar() { return *lostBar_; }

    // True while a command runs; events wait until it has ended.
    bool CommandRunning() const { return commandDepth_ > 0; }

    int CurrentRow() const { return currentRow_; }
    std::int16_t NamedSessionMode() const { return namedSessionMode_; }
    // How many customers wait (Online, not yet Connected): the list's count,
    // for the tray, the status bar and the like.
    const WaitingCount& Waiting() const { return waiting_; }
    // The window's menus: Options (filled by its users) and Help.
    QMenuBar& MenuBar() { return *menuBar_; }
    ConsoleStatusBar& StatusBar() { return *statusBar_; }
    QMenu& OptionsMenu() { return *optionsMenu_; }
    // The list's selection mark: the row with the focus, or -1.
    int SelectionMark() const;
    StyledListCtrl& List() { return *list_; }
    CHtmlCtrl& Html() { return html_; }
    // The URL and form body of the web sign-in.
    QUrl WebSignInUrl() const;
    QByteArray WebSignInBody() const;

    // Enter does nothing; Escape is not the dialog's; only the close command
    // (title-bar button) ends it, with the cancel result.
    void accept() override {}
    void reject() override {}
    // Every way the console ends commits the form's unsaved edits first, and
    // asks before it drops changes that could not be sent.
    void done(int result) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Marks a command as running for as long as it lives.
    class CommandScope {
    public:
        explicit CommandScope(CConsoleDlg& console);
        ~CommandScope();
        CommandScope(const CommandScope&) = delete;
        CommandScope& operator=(const CommandScope&) = delete;

    private:
        CConsoleDlg& console_;
    };

    void SetupControls();
    void SetupMenus();
    // Tab reaches the priority options at the chosen one (the first when
    // none is chosen); the others are reached with the arrow keys.
    void PlaceChoiceTabStop();
    void SaveLayout();
    void HoldListRepaints();
    static constexpr int kListRepaintIntervalMs = 30;
    // Within the screen's free area, whatever was saved.
    void FitOnScreen();
    void SetupColumns();
    // At least `width`, and room for the heading with its sort mark.
    int ColumnMinimum(int width, const QString& heading) const;
    // The first column's heading and least width for namedSessionMode_.
    void ShowEntryColumnHeading();
    void SignInToWebPage();
    // Signed in again as another account: nothing of the one before stays,
    // neither its entries nor details held for them nor its account texts.
    void TakeOtherAccount();
    void OnPageChanged(int page);
    void OnCurrentRowChanged();
    void ShowAbout();
    // done(); false when the supporter chose to keep the console open.
    bool Finish(int result);
    // While not connected, changes held for the relay go with the console:
    // true when there are none or the supporter lets them go.
    bool MayCloseWithHeldDetails();
    void ApplyPresentation(int row, std::int32_t state);
    void SelectRowQuietly(int row);
    void ClearSelectionQuietly();
    // After the view's rows changed (filtered, sorted, shown or hidden): the
    // current row's record is selected where it shows, nothing when hidden.
    void FollowCurrentRecord();
    void OnFilterTextChanged(const QString& text);
    void OnSortChanged();
    // Keeps each column at least as wide as it was made.
    void OnColumnResized(int column, int width);
    // The record a row is bound to; null for -1 or a row without one.
    CSessionRecord* RecordOfRow(int row) const;
    // The row bound to the record with `id`; -1 when none is.
    int RowOfRecord(std::int32_t id) const;
    // Makes `row` the current row; the edits of the row being left are
    // committed first.
    void MoveCurrentRow(int row);
    // Whether the form strings (just read) differ from the record.
    bool FormDiffersFrom(const CSessionRecord& record) const;
    // Shows the fields a status event carried in the form of the current
    // row, leaving the others as the supporter has them.
    void ShowCarriedFields(const CSessionRecord& record, std::int32_t state);
    // Launch is possible for an Online or Connected current row.
    void EnableLaunchForCurrentRow();
    // Follows an entry's new state in the waiting times and shows its wait
    // in its row (-1: none).
    void UpdateWaiting(std::int32_t id, std::int32_t state, int row);
    // Shows every waiting entry's wait as of now.
    void RefreshWaitingTimes();
    QString WaitingText(std::int32_t id) const;
    // Shows who is signed in, where and how, in the status bar.
    void ShowConnection();
    // The form strings (just read) into `record`.
    void WriteForm(CSessionRecord& record);
    // An entry the list has already, announced again (after a new sign-in):
    // its row is updated in place; nothing is shown as new.
    void UpdateAnnouncedEntry(CSessionRecord& known, const CSessionRecord& announced,
                              int* delivered);

    // The details the supporter gave an entry while the connection was lost.
    struct HeldDetails {
        std::string peerText, info1, info2, info3, memo, onlineText, expiredText, category;
        std::int16_t choice = 0;
        static HeldDetails Of(const CSessionRecord& record);
        void ApplyTo(CSessionRecord& record) const;
    };

    bool valid_ = false;
    ConsoleSettings* settings_ = nullptr;
    StyledListCtrl* list_ = nullptr;
    TopInsertedRows rows_;  // the list's row of each entry
    WaitingTimes waitingTimes_;
    QTimer waitingRefresh_;                // one for all rows; runs while anybody waits
    SessionListFilter* filter_ = nullptr;  // owned by the list
    QLineEdit* filterBox_ = nullptr;
    std::vector<int> columnMinimum_;
    QTabWidget* tabs_ = nullptr;
    QPushButton* createButton_ = nullptr;
    QPushButton* deleteButton_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QPushButton* launchButton_ = nullptr;
    QLineEdit* info1Box_ = nullptr;
    QLineEdit* info2Box_ = nullptr;
    QLineEdit* info3Box_ = nullptr;
    QPlainTextEdit* memoBox_ = nullptr;
    QLineEdit* peerBox_ = nullptr;
    QLineEdit* onlineBox_ = nullptr;
    QLineEdit* expiredBox_ = nullptr;
    QLabel* accountLabel_ = nullptr;
    QLabel* memoCount_ = nullptr;
    QComboBox* categoryBox_ = nullptr;
    QRadioButton* choiceButtons_[3] = {nullptr, nullptr, nullptr};
    QButtonGroup* choiceGroup_ = nullptr;

    // The form strings.
    std::string info2_;
    std::string info1_;
    std::string info3_;
    std::string memo_;
    std::string peerText_;
    std::string onlineText_;
    std::string expiredText_;
    std::string accountText_;

    QMenuBar* menuBar_ = nullptr;
    ConsoleStatusBar* statusBar_ = nullptr;
    QMenu* optionsMenu_ = nullptr;
    CHtmlCtrl html_;
    WaitingCount waiting_;
    std::unique_ptr<SoundPlayer> sounds_;
    CSessionList* records_ = nullptr;
    CSessionClient* client_ = nullptr;
    int currentRow_ = -1;
    std::int16_t namedSessionMode_ = 0;
    WindowHandle requester_ = 0;
    AccessCodeReplySink* replySink_ = nullptr;
    std::filesystem::path programFolder_;
    // Set while the dialog itself changes the selection, so that its own
    // changes are not taken for the supporter's.
    bool changingSelection_ = false;
    bool rowsLeavingView_ = false;
    bool endingForServer_ = false;
    bool connected_ = true;
    ConnectionLostBar* lostBar_ = nullptr;
    // By entry id: details committed while the connection was lost (sent at
    // the next sign-in), kept until the relay has announced the entry again.
    std::map<std::int32_t, HeldDetails> heldDetails_;
    std::string signedInAs_;  // the relay's name for the account the list belongs to
    // By entry id: the state an entry had when the relay announced it again;
    // a status that only repeats it changes the row quietly.
    std::map<std::int32_t, std::int32_t> announcedAgain_;
    // The entry last announced again: its code is not shown as new.
    std::int32_t announcedAgainId_ = 0;
    int lastNotifiedRow_ = -1;
    int commandDepth_ = 0;
    // A category the record has but the server's list does not: kept while
    // the box shows no entry of its own.
    std::string unlistedCategory_;

Q_SIGNALS:
    // An entry's state has changed: by a status event, or by launching its
    // viewer. `state` is the record's state value.
    void SessionStateChanged(const QString& accessCode, int state);
    // The same change, naming the entry by its id (codes may be shared).
    void EntryStateChanged(std::int32_t id, int state);
    // The last running command has ended (events held meanwhile may run).
    void CommandsFinished();
    // The connection to the relay was lost (OnConnectionLost).
    void ConnectionLost();
    // The supporter asks to reconnect without waiting.
    void ReconnectNowRequested();
};
