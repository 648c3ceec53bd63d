/*
 * Runs the console's main window: a templated dialog whose session list shows the records of a
 * CSessionList, with a details form for the current entry. Each row is bound to its record by the
 * record id stored as the row's item data. currentRow_, a list row or -1, names the entry the form
 * shows, and CommitDetails writes the form back before callers move it. Relay events come in
 * through AddSessionEntry, UpdateSessionStatus and the connection calls. While the link is down,
 * edited details wait in heldDetails_ until OnReconnected sends them. changingSelection_ and
 * lastNotifiedRow_ keep selection changes made by the code from counting as the supporter's
 * choice.
 */
#include "console/CConsoleDlg.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <system_error>

#include "console/ConnectionLostBar.h"
#include "console/ConsoleSettings.h"
#include "console/ConsoleStatusBar.h"
#include "console/EntryNames.h"
#include "console/SessionListFilter.h"
#include "console/StatePresentation.h"
#include "console/ViewerCommand.h"
#include "platform/Files.h"
#include "platform/ResourceLibrary.h"
#include "platform/qt/ControlId.h"
#include "platform/qt/DialogTemplate.h"
#include "platform/qt/MessageBoxes.h"
#include "platform/qt/ModalRun.h"
#include "platform/qt/ResourceIcons.h"
#include "platform/qt/SoundPlayer.h"
#include "protocol/CSessionClient.h"
#include "protocol/SessionRecordFactory.h"
#include "resources/ResourceIds.h"
#include "session/CSessionList.h"
#include "widgets/AccessCodeDialog.h"
#include "widgets/CellStyle.h"
#include "widgets/CodePageInput.h"
#include "widgets/CreateSessionDialog.h"
#include "widgets/StyledListCtrl.h"

// The kStyle constants must carry the same bits as the list's cell style flags; if either side
// changes, the build stops.
static_assert(kStyleColorBold == (CellTextColor | CellBold));
static_assert(kStyleColor == CellTextColor);

namespace {

// Buffer sizes passed to Resources().LoadString for each kind of resource text.
constexpr std::size_t kHeaderBufferSize = 20;
constexpr std::size_t kTitleBufferSize = 255;
constexpr std::size_t kShortMessageBufferSize = 50;
constexpr std::size_t kStatusBufferSize = 10;  // column 1 is read with at most 9 characters

// A column's heading resource id and its base width in pixels, before ColumnMinimum widens it to
// fit the heading.
struct ColumnLayout {
    int heading;
    int width;
};

// The first column names the entry: its access code, or in named-session
// mode its name.
ColumnLayout EntryColumn(std::int16_t namedSessionMode) {
    // Mode 0 names entries by access code; any other value, such as 1, gives the session-name
    // heading at 75 wide.
    return namedSessionMode == 0 ? ColumnLayout{IDS_COLUMN_ACCESS_CODE, 65}
                                 : ColumnLayout{IDS_COLUMN_SESSION_NAME, 75};
}

// Conversions between std::string and QString, UTF-8 on the std::string side as Qt's fromStdString
// and toStdString assume.
QString Text(const std::string& text) {
    return QString::fromStdString(text);
}
std::string Text(const QString& text) {
    return text.toStdString();
}
QString ResourceText(int id, std::size_t bufferSize) {
    return Text(Resources().LoadString(id, bufferSize));
}

// The wire's code page; Windows-1252 before a client is attached.
const WireCodePage& CodePageOf(const CSessionClient* client) {
    // A function-local static lives for the whole program, so the reference handed back stays
    // valid.
    static const WireCodePage fallback;
    return client != nullptr ? client->CodePage() : fallback;
}

// Only these two states allow a viewer launch; callers pass the status column's text.
bool IsActiveStatus(const QString& status) {
    return status == QLatin1String(CSessionRecord::kStatusOnline) ||
           status == QLatin1String(CSessionRecord::kStatusConnected);
}

}  // namespace

// valid_ records whether the template applied. The factory builds StyledListCtrl for that class
// name and returns nullptr for any other. When valid_ is false nothing is wired up, and later
// setup calls return early.
CConsoleDlg::CConsoleDlg(QWidget* parent)
    : QDialog(parent), sounds_(std::make_unique<SoundPlayer>()) {
    valid_ = DialogTemplate::Apply(IDD_CONSOLE, *this, [](const QString& className, QWidget* in) {
        return className == QLatin1String("StyledListCtrl") ? new StyledListCtrl(in) : nullptr;
    });
    if (valid_) {
        SetupControls();
    }
}

CConsoleDlg::~CConsoleDlg() = default;

void CConsoleDlg::SetupControls() {
    // Each control is looked up by its template id; a missing one is nullptr and is caught by the
    // check below.
    list_ = FindControl<StyledListCtrl>(this, kSessionList);
    tabs_ = FindControl<QTabWidget>(this, kTabs);
    createButton_ = FindControl<QPushButton>(this, kCreateButton);
    deleteButton_ = FindControl<QPushButton>(this, kDeleteButton);
    saveButton_ = FindControl<QPushButton>(this, kSaveButton);
    launchButton_ = FindControl<QPushButton>(this, kLaunchButton);
    info1Box_ = FindControl<QLineEdit>(this, kInfo1);
    info2Box_ = FindControl<QLineEdit>(this, kInfo2);
    info3Box_ = FindControl<QLineEdit>(this, kInfo3);
    memoBox_ = FindControl<QPlainTextEdit>(this, kMemo);
    peerBox_ = FindControl<QLineEdit>(this, kPeerText);
    onlineBox_ = FindControl<QLineEdit>(this, kOnlineText);
    expiredBox_ = FindControl<QLineEdit>(this, kExpiredText);
    accountLabel_ = FindControl<QLabel>(this, kAccountText);
    memoCount_ = FindControl<QLabel>(this, kMemoCount);
    categoryBox_ = FindControl<QComboBox>(this, kCategory);
    filterBox_ = FindControl<QLineEdit>(this, kFilter);
    for (int i = 0; i < 3; ++i) {
        choiceButtons_[i] = FindControl<QRadioButton>(this, kChoice1 + i);
    }
    // One missing control makes valid_ false and stops setup here, so no later code meets a null
    // control from this list.
    const QObject* required[] = {
        list_,         tabs_,      createButton_,     deleteButton_,     saveButton_,
        launchButton_, info1Box_,  info2Box_,         info3Box_,         memoBox_,
        peerBox_,      onlineBox_, expiredBox_,       accountLabel_,     memoCount_,
        categoryBox_,  filterBox_, choiceButtons_[0], choiceButtons_[1], choiceButtons_[2]};
    for (const QObject* control : required) {
        valid_ = valid_ && control != nullptr;
    }
    if (!valid_) {
        return;
    }
    // The server's texts: they look like what they are, text to read.
    for (QLineEdit* display : {peerBox_, onlineBox_, expiredBox_}) {
        QPalette colours = display->palette();
        // Only the background changes; the boxes stay editable and ReadFormStrings still reads
        // them.
        colours.setColor(QPalette::Base, colours.color(QPalette::Window));
        display->setPalette(colours);
    }
    // One exclusive group: Qt then makes the options one Tab stop with the
    // arrow keys moving (and choosing) between them. Tab enters at the
    // chosen option, as Qt moves the stop only once an option had the focus.
    choiceGroup_ = new QButtonGroup(this);
    for (int i = 0; i < 3; ++i) {
        // Ids 1 to 3 match the values GetChoice and SetChoice use, with 0 meaning none.
        choiceGroup_->addButton(choiceButtons_[i], i + 1);
    }
    // Only the newly checked option moves the stop; the matching toggle-off of the old option is
    // ignored.
    connect(choiceGroup_, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked) {
            PlaceChoiceTabStop();
        }
    });
    // First placement: with no option checked, the first one takes the stop.
    PlaceChoiceTabStop();
    connect(createButton_, &QPushButton::clicked, this, &CConsoleDlg::OnCreate);
    connect(deleteButton_, &QPushButton::clicked, this, &CConsoleDlg::OnDelete);
    connect(saveButton_, &QPushButton::clicked, this, &CConsoleDlg::OnSave);
    connect(launchButton_, &QPushButton::clicked, this, &CConsoleDlg::LaunchViewer);
    connect(tabs_, &QTabWidget::currentChanged, this, &CConsoleDlg::OnPageChanged);
    // Rows are shown through the filter; it replaces the view's selection
    // model, so it comes before the connections to that.
    filter_ = new SessionListFilter([this](int row) { return RecordOfRow(row); });
    // Rows going out of the view (filtered, deleted) must not choose another
    // entry: the view moves its selection to a neighbour then. Told before
    // the view is (connected first).
    connect(filter_, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this] { rowsLeavingView_ = true; });
    // From here the view shows filter rows. ViewIndex and RowOfViewIndex translate between list
    // rows, which currentRow_ and rows_ use, and view indexes.
    list_->SetSortFilter(filter_);
    // A row's data value is its entry's id (see RecordOfRow): sorting asks
    // this for every comparison, so it goes straight to the waiting times.
    filter_->SetWaitingSince([this](int row) -> std::optional<WaitingTimes::Clock::time_point> {
        // The item data holds the record id as unsigned and is cast back to the signed id the
        // records use. A row without data sorts as having no waiting time.
        const std::optional<std::uint32_t> id = list_->ItemData(row);
        return id ? waitingTimes_.Since(static_cast<std::int32_t>(*id)) : std::nullopt;
    });
    // The waiting texts are rewritten once a minute. UpdateWaiting starts this timer when an entry
    // waits and stops it when none does.
    waitingRefresh_.setInterval(std::chrono::minutes(1));
    connect(&waitingRefresh_, &QTimer::timeout, this, &CConsoleDlg::RefreshWaitingTimes);
    // The removal is over: selection signals count again, and the selection is put back on the
    // current record if the view moved it.
    connect(filter_, &QAbstractItemModel::rowsRemoved, this, [this] {
        rowsLeavingView_ = false;
        FollowCurrentRecord();
    });
    // Any change in which rows the view shows, or in their order, puts the selection back on
    // currentRow_'s record.
    connect(filter_, &QAbstractItemModel::rowsInserted, this, &CConsoleDlg::FollowCurrentRecord);
    connect(filter_, &QAbstractItemModel::layoutChanged, this, &CConsoleDlg::FollowCurrentRecord);
    connect(filter_, &QAbstractItemModel::modelReset, this, &CConsoleDlg::FollowCurrentRecord);
    connect(filterBox_, &QLineEdit::textChanged, this, &CConsoleDlg::OnFilterTextChanged);
    // Escape in the filter box is handled in eventFilter.
    filterBox_->installEventFilter(this);
    // The platform's Find key switches to the sessions tab and selects the filter text, so typing
    // replaces it.
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        tabs_->setCurrentIndex(0);
        filterBox_->setFocus(Qt::ShortcutFocusReason);
        filterBox_->selectAll();
    });
    // The list has no label to carry a mnemonic: Ctrl+L goes to it.
    auto* toList = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this);
    connect(toList, &QShortcut::activated, this, [this] {
        tabs_->setCurrentIndex(0);
        list_->setFocus(Qt::ShortcutFocusReason);
    });
    // Both signals reach one handler, because a click can change the current index and the
    // selection separately. OnCurrentRowChanged acts only once the two agree.
    connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &CConsoleDlg::OnCurrentRowChanged);
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CConsoleDlg::OnCurrentRowChanged);
    // The viewport carries the mouse events and the list the key events; eventFilter turns them
    // into OnRowClick, OnDoubleClick and OnListKey.
    list_->viewport()->installEventFilter(this);
    list_->installEventFilter(this);
    SetupMenus();
    // The status bar is handed waiting_, which AttachSession later points at the session list.
    statusBar_ = new ConsoleStatusBar(waiting_, this);
    lostBar_ = new ConnectionLostBar(this);
    connect(lostBar_, &ConnectionLostBar::ReconnectNowRequested, this,
            &CConsoleDlg::ReconnectNowRequested);
    // In a box layout the connection bar goes above everything and the status bar below; any other
    // layout just appends both.
    if (auto* box = qobject_cast<QBoxLayout*>(layout())) {
        box->insertWidget(0, lostBar_);
        box->addWidget(statusBar_);
    } else if (layout() != nullptr) {
        layout()->addWidget(lostBar_);
        layout()->addWidget(statusBar_);
    }
}

void CConsoleDlg::SetupMenus() {
    menuBar_ = new QMenuBar(this);
    if (layout() != nullptr) {
        layout()->setMenuBar(menuBar_);
    }
    optionsMenu_ = menuBar_->addMenu(ResourceText(IDS_MENU_OPTIONS, kHeaderBufferSize));
    QMenu* help = menuBar_->addMenu(ResourceText(IDS_MENU_HELP, kHeaderBufferSize));
    QAction* about = help->addAction(ResourceText(IDS_ABOUT_MENU_ITEM, kTitleBufferSize), this,
                                     &CConsoleDlg::ShowAbout);
    // The Help key opens About, and WindowShortcut lets it fire from any control in this window.
    about->setShortcut(QKeySequence::HelpContents);
    about->setShortcutContext(Qt::WindowShortcut);
}

// Binds the window to a signed-in session. The client and list are kept as pointers and used
// later, so they must stay alive while the console uses them. The fields above the valid_ check
// are set even when the template failed.
void CConsoleDlg::AttachSession(CSessionClient& client, CSessionList& list) {
    client_ = &client;
    records_ = &list;
    // signedInAs_ is compared on each reconnection to notice that another account signed in.
    signedInAs_ = client.GetSupporterId();
    waiting_.Watch(&list);
    namedSessionMode_ = client.NamedSessionMode();
    if (!valid_) {
        return;
    }
    ShowConnection();
    statusBar_->SetState(ConsoleStatusBar::State::Connected);

    setWindowIcon(ResourceIcons::Icon(IDI_APP_LARGE));
    tabs_->setTabText(0, ResourceText(IDS_TAB_SESSIONS, kHeaderBufferSize));
    tabs_->setTabText(1, ResourceText(IDS_TAB_WEB, kHeaderBufferSize));
    SetupColumns();
    // No row is current yet, so every per-entry control starts disabled.
    currentRow_ = -1;
    EnableDetails(false);
    launchButton_->setEnabled(false);
    deleteButton_->setEnabled(false);
    for (QRadioButton* button : choiceButtons_) {
        button->setEnabled(false);
    }
    categoryBox_->setEnabled(false);

    // The web tab signs in only when its page could be made.
    if (html_.CreateFromStatic(kWebPlaceholder, this)) {
        SignInToWebPage();
    }
    accountText_ = client.GetAccountText();
    for (int i = 0; i < client.CategoryCount(); ++i) {
        categoryBox_->addItem(Text(client.GetCategoryName(i)));
    }
    // Index -1 leaves the box empty until an entry is shown.
    categoryBox_->setCurrentIndex(-1);
    setWindowTitle(ResourceText(IDS_APP_TITLE, kTitleBufferSize));

    // What the supporter types fits its field on the wire.
    const WireCodePage& codePage = client.CodePage();
    CodePageInput::Limit(*info2Box_, codePage, static_cast<int>(SessionDetails::kInfo2Size));
    CodePageInput::Limit(*info1Box_, codePage, static_cast<int>(SessionDetails::kInfo1Size));
    CodePageInput::Limit(*info3Box_, codePage, static_cast<int>(SessionDetails::kInfo3Size));
    // The memo's limit also drives the memoCount_ label.
    CodePageInput::Limit(*memoBox_, codePage, kMaxMemoBytes, memoCount_);
    // The peer box gets a plain character limit, not a code-page limit.
    peerBox_->setMaxLength(static_cast<int>(SessionDetails::kPeerTextSize));
    accountLabel_->setText(Text(accountText_));
    ShowFormStrings();
}

void CConsoleDlg::ShowConnection() {
    if (client_ == nullptr) {
        return;
    }
    // Only a connected last attempt yields a route. No route, or a direct one, shows as "direct";
    // any other route describes itself.
    const std::optional<ConnectionRoute> route = client_->LastAttempt().Connected();
    statusBar_->SetConnection(
        {client_->GetSupporterId(), client_->ServerText(),
         !route || route->type == PROXY_DIRECT ? std::string("direct") : route->Describe()});
}

void CConsoleDlg::SetupColumns() {
    // Five columns in display order. The static_assert ties their count to the waiting column
    // being last, so adding a column means moving kWaitingColumn too.
    const ColumnLayout columns[] = {
        EntryColumn(namedSessionMode_), {IDS_COLUMN_STATUS, 85},  {IDS_COLUMN_CREATED, 110},
        {IDS_COLUMN_NUMBER, 36},        {IDS_COLUMN_WAITING, 70},
    };
    static_assert(std::size(columns) == SessionListFilter::kWaitingColumn + 1);
    // Cleared first, so the minimums match the columns inserted below, index for index.
    columnMinimum_.clear();
    for (int i = 0; i < static_cast<int>(std::size(columns)); ++i) {
        // The widths are the console's own, but a heading in a larger desktop
        // font (with the sort mark) may need more room than that; it is never
        // cut.
        const QString heading = ResourceText(columns[i].heading, kHeaderBufferSize);
        columnMinimum_.push_back(ColumnMinimum(columns[i].width, heading));
        list_->InsertColumn(i, heading, Qt::AlignCenter, columnMinimum_.back());
    }
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // The selection stays visible when the list loses the focus.
    QPalette palette = list_->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight,
                     palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    list_->setPalette(palette);
    // A click on a heading sorts by its column, a second one reverses; until
    // then the list keeps its own order, newest first.
    QHeaderView* header = list_->header();
    // Columns stay in a fixed order because the code addresses them by index, such as 1 for status
    // and kWaitingColumn for the waiting time.
    header->setSectionsMovable(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(false);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    header->setSortIndicatorShown(true);
    list_->setSortingEnabled(true);
    // The first click on Waiting puts the longest wait on top.
    list_->SetInitialSortOrder(SessionListFilter::kWaitingColumn, Qt::DescendingOrder);
    // UniqueConnection stops a second SetupColumns call from connecting the sort handler twice.
    connect(header, &QHeaderView::sortIndicatorChanged, this, &CConsoleDlg::OnSortChanged,
            Qt::UniqueConnection);
    // Every resize, by hand or by restoreState, goes through OnColumnResized, which holds each
    // column at its minimum.
    connect(header, &QHeaderView::sectionResized, this,
            [this](int column, int, int width) { OnColumnResized(column, width); });
}

int CConsoleDlg::ColumnMinimum(int width, const QString& heading) const {
    // The heading's width in the header font plus 28 pixels for padding and the sort mark. For
    // example, a 70-pixel heading against a base width of 65 gives 98.
    return std::max(width, list_->header()->fontMetrics().horizontalAdvance(heading) + 28);
}

void CConsoleDlg::ShowEntryColumnHeading() {
    // Only column 0 depends on the naming mode. Its heading and minimum are renewed, then the
    // minimum is applied to its current width.
    const ColumnLayout entry = EntryColumn(namedSessionMode_);
    const QString heading = ResourceText(entry.heading, kHeaderBufferSize);
    list_->SetColumnHeading(0, heading);
    if (!columnMinimum_.empty()) {
        columnMinimum_[0] = ColumnMinimum(entry.width, heading);
        OnColumnResized(0, list_->columnWidth(0));
    }
}

void CConsoleDlg::OnColumnResized(int column, int width) {
    // Only widens. If column 1's minimum is 85 and it is dragged to 60, it is set to 85. The
    // sectionResized that follows carries 85, which fails this test, so it stops there.
    if (column >= 0 && column < static_cast<int>(columnMinimum_.size()) &&
        width < columnMinimum_[column]) {
        list_->header()->resizeSection(column, columnMinimum_[column]);
    }
}

void CConsoleDlg::OnSortChanged() {
    // Keeps the selection on the current record after the order changes, then scrolls it into
    // view. A current row the filter hides has no view index, so nothing scrolls.
    FollowCurrentRecord();
    const QModelIndex shown = currentRow_ == -1 ? QModelIndex() : list_->ViewIndex(currentRow_);
    if (shown.isValid()) {
        list_->scrollTo(shown);
    }
}

void CConsoleDlg::OnFilterTextChanged(const QString& text) {
    // Filtering can hide or bring back the current row, so it is handled like a new order.
    filter_->SetFilterText(text);
    OnSortChanged();
}

// Puts the view's selection back on currentRow_, or clears it when there is no current row or the
// filter hides it. When the view already agrees it returns at once, so calling it from every model
// signal sends no selection signals.
void CConsoleDlg::FollowCurrentRecord() {
    const QModelIndex shown = currentRow_ == -1 ? QModelIndex() : list_->ViewIndex(currentRow_);
    const QModelIndex current = list_->currentIndex();
    QItemSelectionModel* selection = list_->selectionModel();
    // A shown row must be both current and selected; with no shown row, nothing may be selected.
    if (shown.isValid() ? current.row() == shown.row() && selection->isRowSelected(shown.row())
                        : !selection->hasSelection()) {
        return;
    }
    // changingSelection_ makes OnCurrentRowChanged ignore the signals this sends, so the form
    // neither commits nor reloads.
    const QScopedValueRollback guard(changingSelection_, true);
    if (shown.isValid()) {
        selection->setCurrentIndex(shown,
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    } else {
        selection->clear();
    }
}

namespace {

// Keys of the three layout states kept in ConsoleSettings.
constexpr std::string_view kWindowState = "Window";
constexpr std::string_view kSplitterState = "Split";
constexpr std::string_view kColumnsState = "Columns";

}  // namespace

// Restores the layout SaveLayout wrote. FitOnScreen then brings a geometry saved on a larger or
// different screen back onto this one.
void CConsoleDlg::UseSettings(ConsoleSettings& settings) {
    settings_ = &settings;
    if (!valid_) {
        return;
    }
    restoreGeometry(settings.State(kWindowState));
    FitOnScreen();
    // The splitter is found by its template object name; without one, its state is neither
    // restored nor saved.
    if (auto* splitter = findChild<QSplitter*>(QStringLiteral("splitter"))) {
        splitter->restoreState(settings.State(kSplitterState));
    }
    QHeaderView* header = list_->header();
    // When restoreState fails, the columns keep their setup widths. After a success, saved widths
    // below the current minimums are widened again, for example after the heading font grew, and
    // the saved sort is applied to the rows.
    if (header->restoreState(settings.State(kColumnsState))) {
        for (int column = 0; column < static_cast<int>(columnMinimum_.size()); ++column) {
            OnColumnResized(column, header->sectionSize(column));
        }
        list_->sortByColumn(header->sortIndicatorSection(), header->sortIndicatorOrder());
    }
}

void CConsoleDlg::SaveLayout() {
    if (settings_ == nullptr) {
        return;
    }
    settings_->SetState(kWindowState, saveGeometry());
    if (const auto* splitter = findChild<QSplitter*>(QStringLiteral("splitter"))) {
        settings_->SetState(kSplitterState, splitter->saveState());
    }
    settings_->SetState(kColumnsState, list_->header()->saveState());
}

// Shrinks the window to the available area, then moves it inside. With free area 0 to 1279 and a
// 1000-wide frame at left 500, left is clamped to 1279 - 1000 + 1 = 280.
void CConsoleDlg::FitOnScreen() {
    const QScreen* where = screen();
    if (where == nullptr) {
        return;
    }
    const QRect free = where->availableGeometry();
    // The template's minimum gives way on a screen smaller than that.
    setMinimumSize(minimumSize().boundedTo(free.size()));
    QRect frame = geometry();
    // The size is bounded first, so free.right() - width + 1 is never below free.left() and each
    // clamp gets a valid range.
    frame.setSize(frame.size().boundedTo(free.size()));
    frame.moveLeft(std::clamp(frame.left(), free.left(), free.right() - frame.width() + 1));
    frame.moveTop(std::clamp(frame.top(), free.top(), free.bottom() - frame.height() + 1));
    setGeometry(frame);
}

QUrl CConsoleDlg::WebSignInUrl() const {
    return QUrl(QStringLiteral("http://%1/%2")
                    .arg(ResourceText(IDS_WEB_HOST, kTitleBufferSize),
                         ResourceText(IDS_WEB_PATH, kTitleBufferSize)));
}

QByteArray CConsoleDlg::WebSignInBody() const {
    // The values are form-encoded: an ID or password holding "&", "=", "+"
    // or "%" would otherwise change the form's meaning.
    const std::string password = client_ != nullptr ? client_->GetPassword() : std::string();
    const std::string id = client_ != nullptr ? client_->GetSupporterId() : std::string();
    QByteArray body = "userid=";
    body += QByteArray::fromStdString(id).toPercentEncoding();
    body += "&pw=";
    // An empty password is sent as kEmptyPasswordMarker instead of an empty value.
    body += password.empty() ? QByteArray(kEmptyPasswordMarker)
                             : QByteArray::fromStdString(password).toPercentEncoding();
    return body;
}

void CConsoleDlg::SignInToWebPage() {
    // The header names the form encoding WebSignInBody produces.
    html_.Navigate(WebSignInUrl(),
                   QStringLiteral("Content-Type: application/x-www-form-urlencoded\r\n"),
                   WebSignInBody());
}

// --- The details form ------------------------------------------------------

void CConsoleDlg::ReadFormStrings() {
    // Copies every text box into its form string. FormDiffersFrom, WriteForm and HeldDetails read
    // these strings, so callers run this first. Category and choice are not copied, because
    // GetCategoryText and GetChoice read their widgets directly.
    info2_ = Text(info2Box_->text());
    peerText_ = Text(peerBox_->text());
    info1_ = Text(info1Box_->text());
    memo_ = Text(memoBox_->toPlainText());
    onlineText_ = Text(onlineBox_->text());
    expiredText_ = Text(expiredBox_->text());
    info3_ = Text(info3Box_->text());
}

void CConsoleDlg::ShowFormStrings() {
    info2Box_->setText(Text(info2_));
    peerBox_->setText(Text(peerText_));
    info1Box_->setText(Text(info1_));
    // setPlainText resets the cursor and the undo history, so the memo is replaced only when its
    // text differs.
    if (memoBox_->toPlainText() != Text(memo_)) {
        memoBox_->setPlainText(Text(memo_));
    }
    onlineBox_->setText(Text(onlineText_));
    expiredBox_->setText(Text(expiredText_));
    info3Box_->setText(Text(info3_));
}

// The server's text boxes (peer, online, expired) are left as they are.
void CConsoleDlg::EnableDetails(bool on) {
    for (QWidget* control :
         std::initializer_list<QWidget*>{info1Box_, info2Box_, info3Box_, memoBox_, categoryBox_,
                                         choiceButtons_[0], choiceButtons_[1], choiceButtons_[2]}) {
        control->setEnabled(on);
    }
    // Typing goes on while the connection is lost; saving needs the relay.
    saveButton_->setEnabled(on && connected_);
}

// Returns 1 to 3 for the checked option, 0 for none, matching the group ids.
int CConsoleDlg::GetChoice() const {
    for (int i = 0; i < 3; ++i) {
        if (choiceButtons_[i]->isChecked()) {
            return i + 1;
        }
    }
    return 0;
}

void CConsoleDlg::SetChoice(int choice) {
    // An exclusive group keeps one option checked; none is a record's value too.
    choiceGroup_->setExclusive(false);
    for (int i = 0; i < 3; ++i) {
        choiceButtons_[i]->setChecked(choice == i + 1);
    }
    choiceGroup_->setExclusive(true);
    // The Tab stop follows the new choice, whether or not a toggle signal already moved it.
    PlaceChoiceTabStop();
}

void CConsoleDlg::PlaceChoiceTabStop() {
    // The checked option holds the only Tab stop (StrongFocus); the others take focus only by
    // click. With none checked, the first keeps the group reachable by Tab.
    QAbstractButton* stop = choiceGroup_->checkedButton();
    if (stop == nullptr) {
        stop = choiceButtons_[0];
    }
    for (QRadioButton* button : choiceButtons_) {
        button->setFocusPolicy(button == stop ? Qt::StrongFocus : Qt::ClickFocus);
    }
}

std::string CConsoleDlg::GetCategoryText() const {
    // No entry chosen: the record's own category stays what it was.
    return categoryBox_->currentIndex() == -1 ? unlistedCategory_
                                              : Text(categoryBox_->currentText());
}

void CConsoleDlg::SelectCategory(std::string_view name) {
    // The entry named exactly so; showing a record must never change its
    // category, so a name the list lacks (or none) selects no entry and is
    // kept, shown in the empty box.
    const QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    const int index = categoryBox_->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // A category missing from the list, such as "Archive", stays in unlistedCategory_ and shows as
    // the placeholder. GetCategoryText then returns it, so saving writes it back unchanged.
    unlistedCategory_ = index == -1 ? std::string(name) : std::string();
    categoryBox_->setPlaceholderText(index == -1 ? text : QString());
    // An empty name leaves no entry selected, even if the list holds an empty item.
    categoryBox_->setCurrentIndex(name.empty() ? -1 : index);
}

// Loads a record into the form strings and widgets. It writes nothing back, so callers commit the
// previous row first.
void CConsoleDlg::ShowDetails(const CSessionRecord& record) {
    peerText_ = record.PeerText();
    info1_ = record.Info1();
    memo_ = record.Memo();
    onlineText_ = record.OnlineText();
    expiredText_ = record.ExpiredText();
    info3_ = record.Info3();
    info2_ = record.Info2();
    // Category and choice go straight to their widgets; ShowFormStrings then fills the text boxes.
    SelectCategory(record.Category());
    SetChoice(record.Choice());
    ShowFormStrings();
}

// Empties the strings and resets the category and choice widgets, but not the text boxes; callers
// follow with ShowFormStrings.
void CConsoleDlg::ClearDetails() {
    for (std::string* text :
         {&peerText_, &info1_, &memo_, &onlineText_, &expiredText_, &info3_, &info2_}) {
        text->clear();
    }
    unlistedCategory_.clear();
    categoryBox_->setPlaceholderText(QString());
    categoryBox_->setCurrentIndex(-1);
    SetChoice(0);
}

// Maps a list row to its record through the id in the row's item data. Returns nullptr when the
// row carries no id, no list is attached, or the id is no longer in the list.
CSessionRecord* CConsoleDlg::RecordOfRow(int row) const {
    const std::optional<std::uint32_t> id = list_->ItemData(row);
    if (records_ == nullptr || !id) {
        return nullptr;
    }
    return records_->FindById(static_cast<std::int32_t>(*id));
}

// rows_ tracks each id's list row through InsertTop and Remove, and is reset in TakeOtherAccount;
// -1 means the id has no row.
int CConsoleDlg::RowOfRecord(std::int32_t id) const {
    return rows_.RowOf(id);
}

// True when any edited field differs from the record. Choice and category come from their widgets,
// the rest from the form strings, so ReadFormStrings must run first.
bool CConsoleDlg::FormDiffersFrom(const CSessionRecord& record) const {
    return record.PeerText() != peerText_ || record.Info2() != info2_ || record.Info1() != info1_ ||
           record.Memo() != memo_ || record.Info3() != info3_ || record.Choice() != GetChoice() ||
           record.Category() != GetCategoryText() || record.OnlineText() != onlineText_ ||
           record.ExpiredText() != expiredText_;
}

// Writes the form into the row's record and sends it only when something changed; returns whether
// the relay took it. Callers run it before currentRow_ moves, so edits are not lost when another
// row is shown.
bool CConsoleDlg::CommitDetails(int row) {
    if (row == -1) {
        return false;
    }
    const CSessionRecord* record = RecordOfRow(row);
    // Read even when the record is gone, so the strings always hold what the boxes show.
    ReadFormStrings();
    if (record == nullptr || !FormDiffersFrom(*record)) {
        return false;
    }
    return CommitDetailsForced(row);
}

void CConsoleDlg::WriteForm(CSessionRecord& record) {
    record.SetPeerText(peerText_);
    record.SetInfo2(info2_);
    record.SetInfo1(info1_);
    record.SetMemo(memo_);
    record.SetInfo3(info3_);
    // The choice is narrowed to the int16 the record stores; GetChoice only returns 0 to 3.
    record.SetChoice(static_cast<std::int16_t>(GetChoice()));
    record.SetCategory(GetCategoryText());
    record.SetOnlineText(onlineText_);
    record.SetExpiredText(expiredText_);
}

// Writes the form into the record even when nothing changed, then sends it. While disconnected,
// the written details are also held under the record's id, replacing any earlier copy, and false
// tells the caller they were not sent.
bool CConsoleDlg::CommitDetailsForced(int row) {
    CSessionRecord* record = RecordOfRow(row);
    ReadFormStrings();
    if (record == nullptr) {
        return false;
    }
    WriteForm(*record);
    if (!connected_) {
        heldDetails_.insert_or_assign(record->Id(), HeldDetails::Of(*record));
        return false;
    }
    // Connected: true only if a client exists and took the details.
    return client_ != nullptr && client_->SendDetails(*record);
}

// A copy of the fields the supporter edits; ApplyTo lays them back over what the relay announces
// later.
CConsoleDlg::HeldDetails CConsoleDlg::HeldDetails::Of(const CSessionRecord& record) {
    return {record.PeerText(),    record.Info1(),    record.Info2(),
            record.Info3(),       record.Memo(),     record.OnlineText(),
            record.ExpiredText(), record.Category(), record.Choice()};
}

void CConsoleDlg::HeldDetails::ApplyTo(CSessionRecord& record) const {
    record.SetPeerText(peerText);
    record.SetInfo1(info1);
    record.SetInfo2(info2);
    record.SetInfo3(info3);
    record.SetMemo(memo);
    record.SetOnlineText(onlineText);
    record.SetExpiredText(expiredText);
    record.SetCategory(category);
    record.SetChoice(choice);
}

// --- Events ------------------------------------------------------------------

void CConsoleDlg::HoldListRepaints() {
    // A flood of events would repaint the list after each one; it is
    // repainted once a frame instead.
    if (!list_->updatesEnabled()) {
        return;
    }
    // While updates are off, further calls return early, so a burst of events schedules one timer,
    // and re-enabling updates repaints the list once. Tying the timer to list_ drops it if the
    // list goes first.
    list_->setUpdatesEnabled(false);
    QTimer::singleShot(kListRepaintIntervalMs, list_,
                       [list = list_] { list->setUpdatesEnabled(true); });
}

// Handles the relay announcing an entry. A known id is updated in place; a new one becomes row 0
// and is appended to the records. delivered, when given, ends as 1 for a new entry, or 0 for an
// update or an entry that answered a pending request.
void CConsoleDlg::AddSessionEntry(std::unique_ptr<CSessionRecord> record, int* delivered) {
    HoldListRepaints();
    // Reset, so ShowCodeNumber treats the next code as new unless UpdateAnnouncedEntry marks it
    // again.
    announcedAgainId_ = 0;
    // records_ is used without a check here, so AttachSession must have run before any
    // announcement.
    if (CSessionRecord* known = records_->FindById(record->Id())) {
        UpdateAnnouncedEntry(*known, *record, delivered);
        return;
    }
    // The form belongs to the current row's record and is committed before the row numbers shift.
    CommitDetails(currentRow_);
    CSessionRecord& added = *record;
    records_->Append(std::move(record));
    // The new row goes on top: the rows below move down by one (counted
    // first, as the view follows the current row while the row goes in).
    if (currentRow_ != -1) {
        // For example, current row 3 becomes 4 once the new row sits at 0.
        ++currentRow_;
    }
    if (lastNotifiedRow_ != -1) {
        ++lastNotifiedRow_;
    }
    {
        // The insert moves the view's current index. With changingSelection_ set the handler
        // ignores that, so the form stays on its entry.
        const QScopedValueRollback guard(changingSelection_, true);
        // The row carries its record's id: that, not the code shown, binds
        // the two.
        list_->InsertItem({0, 0, Text(added.AccessCode()), static_cast<std::uint32_t>(added.Id())});
        rows_.InsertTop(added.Id());
        list_->SetItemText(0, 1, QLatin1String(CSessionRecord::StatusText(added.State())));
        list_->SetItemText(0, 2, Text(added.CreatedText()));
        list_->SetItemText(0, 3, QString::number(added.Number()));
        // Fills row 0's waiting cell and starts the minute timer if needed.
        UpdateWaiting(added.Id(), added.State(), 0);
    }
    // Disabled after every new entry, even when a row stays current.
    deleteButton_->setEnabled(false);
    if (delivered != nullptr) {
        *delivered = 1;
    }
    // A program asked for this code through RequestAccessCode. It is sent the new access code's
    // parsed number, and the request is used up.
    if (requester_ != 0) {
        if (delivered != nullptr) {
            *delivered = 0;
        }
        if (replySink_ != nullptr) {
            replySink_->SendAccessCodeReply(requester_,
                                            SessionRecordFactory::ParseNumber(added.AccessCode()));
        }
        requester_ = 0;
    }
}

// Handles an entry the console already has being announced again, as after a new sign-in. Its
// previous state goes into announcedAgain_, so the status that follows can tell a repeat from a
// change. Details held while disconnected are laid over the relay's values.
void CConsoleDlg::UpdateAnnouncedEntry(CSessionRecord& known, const CSessionRecord& announced,
                                       int* delivered) {
    const std::int32_t id = known.Id();
    if (delivered != nullptr) {
        *delivered = 0;
    }
    // ShowCodeNumber skips the dialog for this id, since its code is not new.
    announcedAgainId_ = id;
    announcedAgain_.insert_or_assign(id, known.State());
    known.SetAccessCode(announced.AccessCode());
    known.SetCreatedText(announced.CreatedText());
    known.SetNumber(announced.Number());
    known.SetState(announced.State());
    const auto held = heldDetails_.find(id);
    if (held != heldDetails_.end()) {
        held->second.ApplyTo(known);
    }
    if (announced.State() == CSessionRecord::Offline) {
        // Nothing more comes for it: the announcement is complete.
        announcedAgain_.erase(id);
        if (held != heldDetails_.end()) {
            heldDetails_.erase(held);
        }
    }
    // UpdateWaiting runs even without a row, so the waiting time follows the state of an entry
    // that has no row.
    const int row = RowOfRecord(id);
    UpdateWaiting(id, known.State(), row);
    if (row == -1) {
        return;
    }
    list_->SetItemText(row, 0, Text(known.AccessCode()));
    list_->SetItemText(row, 1, QLatin1String(CSessionRecord::StatusText(known.State())));
    list_->SetItemText(row, 2, Text(known.CreatedText()));
    list_->SetItemText(row, 3, QString::number(known.Number()));
    ApplyPresentation(row, known.State());
    // An Offline entry's details turn read-only, and launch follows the new state.
    if (row == currentRow_) {
        EnableDetails(known.State() != CSessionRecord::Offline);
        EnableLaunchForCurrentRow();
    }
}

// Colours and styles the columns a state's presentation covers; firstColumn 0 to lastColumn 3
// styles four cells. A state without a presentation leaves the row as it was.
void CConsoleDlg::ApplyPresentation(int row, std::int32_t state) {
    const StatePresentation* presentation = FindStatePresentation(state);
    if (presentation == nullptr) {
        return;
    }
    for (int column = presentation->firstColumn; column <= presentation->lastColumn; ++column) {
        list_->SetCellTextColor(row, column, presentation->textColor, true);
        list_->SetCellStyle(row, column, presentation->styleFlags, true);
    }
}

// Applies a relay status to a known record. carrier only brings the new state and fields, and is
// dropped on return. Unknown ids and a missing list are ignored.
void CConsoleDlg::UpdateSessionStatus(std::unique_ptr<CSessionRecord> carrier) {
    HoldListRepaints();
    CSessionRecord* record = records_ != nullptr ? records_->FindById(carrier->Id()) : nullptr;
    if (record == nullptr) {
        return;
    }
    const std::int32_t state = carrier->State();
    record->SetState(state);
    // Online brings the viewer arguments and the fields the other side filled in; Expired brings
    // only its text.
    if (state == CSessionRecord::Online) {
        record->SetViewerArgs(carrier->ViewerArgs());
        record->SetInfo1(carrier->Info1());
        record->SetInfo2(carrier->Info2());
        record->SetInfo3(carrier->Info3());
        record->SetPeerText(carrier->PeerText());
        record->SetOnlineText(carrier->OnlineText());
    } else if (state == CSessionRecord::Expired) {
        record->SetExpiredText(carrier->ExpiredText());
    }
    // The status that completes an entry's announcement after a new sign-in:
    // details the supporter gave it meanwhile win (they were sent after the
    // relay announced), and a state that only repeats what the row showed
    // changes nothing else.
    bool repeated = false;
    if (const auto again = announcedAgain_.find(record->Id()); again != announcedAgain_.end()) {
        // repeated is true when the status restates the state the entry had before it was
        // announced again, for example Online before and Online now.
        repeated = again->second == state;
        announcedAgain_.erase(again);
    }
    bool held = false;
    // Details held for this entry override what the status brought, and the hold ends here.
    if (const auto details = heldDetails_.find(record->Id()); details != heldDetails_.end()) {
        details->second.ApplyTo(*record);
        heldDetails_.erase(details);
        held = true;
    }
    const int row = RowOfRecord(record->Id());
    // A repeat refreshes the row and its waiting time, but emits no signals, plays no sound and
    // leaves the current row where it is.
    if (repeated) {
        UpdateWaiting(record->Id(), state, row);
        if (row != -1) {
            list_->SetItemText(row, 1, QLatin1String(CSessionRecord::StatusText(state)));
            ApplyPresentation(row, state);
            // The fields the status brought are shown only if no held details replaced them.
            if (row == currentRow_ && !held) {
                ShowCarriedFields(*record, state);
            }
        }
        return;
    }
    // Both signals go out even when the entry has no row.
    Q_EMIT SessionStateChanged(Text(record->AccessCode()), state);
    Q_EMIT EntryStateChanged(record->Id(), state);
    UpdateWaiting(record->Id(), state, row);
    if (row == -1) {
        return;
    }
    // The form and the keyboard focus stay as they are unless the event is
    // about the current row or makes its row the current one.
    const bool wasCurrent = row == currentRow_;
    const QString status = QLatin1String(CSessionRecord::StatusText(state));
    switch (state) {
        case CSessionRecord::Offline:
            list_->SetItemText(row, 1, status);
            ApplyPresentation(row, state);
            if (wasCurrent) {
                EnableDetails(false);
                EnableLaunchForCurrentRow();
            }
            break;
        case CSessionRecord::Online:
            ApplyPresentation(row, state);
            list_->SetItemText(row, 1, status);
            // An entry coming online takes the current row. MoveCurrentRow commits the previous
            // row's edits, and the form switches to this entry.
            sounds_->Play(IDR_SOUND_ONLINE);
            MoveCurrentRow(row);
            // When the row was already current, only the fields the status brought are replaced,
            // so the supporter's other edits stay.
            if (wasCurrent) {
                ShowCarriedFields(*record, state);
            } else {
                ShowDetails(*record);
            }
            if (!held) {
                CommitDetailsForced(row);  // held details have just been sent
            }
            EnableDetails(true);
            launchButton_->setEnabled(true);
            // An online entry gets choice 2, and the form is committed again, which sends it if
            // that changed anything.
            SetChoice(2);
            CommitDetails(currentRow_);
            break;
        case CSessionRecord::Connected:
            ApplyPresentation(row, state);
            list_->SetItemText(row, 1, status);
            if (wasCurrent) {
                EnableDetails(true);
                EnableLaunchForCurrentRow();
            }
            break;
        case CSessionRecord::Expired:
            list_->SetItemText(row, 1, status);
            sounds_->Play(IDR_SOUND_EXPIRED);
            ApplyPresentation(row, state);
            // The window comes up, but the row being edited stays current.
            if (wasCurrent) {
                ShowCarriedFields(*record, state);
                launchButton_->setEnabled(false);
                EnableDetails(true);
            }
            // The expiry is reported with the record's server tag, which SetServerTag stored.
            if (client_ != nullptr) {
                client_->ReportExpiry(record->ServerTag(), record->ExpiredText());
            }
            // Clearing the minimized bit, show and raise bring the window up; without
            // activateWindow the keyboard focus stays where it was.
            setWindowState(windowState() & ~Qt::WindowMinimized);
            show();
            raise();
            break;
        default:
            // States without their own case leave the status cell empty.
            list_->SetItemText(row, 1, QString());
            if (wasCurrent) {
                EnableLaunchForCurrentRow();
            }
            break;
    }
}

// Commits the old row's form only when the row changes. The selection is set quietly, so no
// OnSelectionChange follows and the caller loads the form itself.
void CConsoleDlg::MoveCurrentRow(int row) {
    if (row != currentRow_) {
        CommitDetails(currentRow_);
        currentRow_ = row;
    }
    SelectRowQuietly(row);
    deleteButton_->setEnabled(connected_);
}

void CConsoleDlg::ShowCarriedFields(const CSessionRecord& record, std::int32_t state) {
    // Each field is written to its form string and its box together, so these fields then match
    // the record and FormDiffersFrom sees no change in them.
    const auto show = [](std::string& formString, QLineEdit* box, const std::string& value) {
        formString = value;
        box->setText(Text(value));
    };
    if (state == CSessionRecord::Online) {
        show(info1_, info1Box_, record.Info1());
        show(info2_, info2Box_, record.Info2());
        show(info3_, info3Box_, record.Info3());
        show(peerText_, peerBox_, record.PeerText());
        show(onlineText_, onlineBox_, record.OnlineText());
    } else if (state == CSessionRecord::Expired) {
        show(expiredText_, expiredBox_, record.ExpiredText());
    }
}

// Launch needs the relay and a current record that is Online or Connected; with no current row it
// is disabled.
void CConsoleDlg::EnableLaunchForCurrentRow() {
    const CSessionRecord* record = RecordOfRow(currentRow_);
    launchButton_->setEnabled(connected_ && record != nullptr &&
                              (record->State() == CSessionRecord::Online ||
                               record->State() == CSessionRecord::Connected));
}

void CConsoleDlg::SetWaitingClock(std::function<WaitingTimes::Clock::time_point()> now,
                                  std::chrono::milliseconds refresh) {
    waitingTimes_.SetClock(std::move(now));
    waitingRefresh_.setInterval(refresh);
}

// Tells WaitingTimes the entry's new state and rewrites its waiting cell when it has a row. The
// minute timer runs only while some entry waits.
void CConsoleDlg::UpdateWaiting(std::int32_t id, std::int32_t state, int row) {
    waitingTimes_.StateChanged(id, state);
    if (row != -1) {
        list_->SetItemText(row, SessionListFilter::kWaitingColumn, WaitingText(id));
    }
    if (waitingTimes_.IsEmpty()) {
        waitingRefresh_.stop();
    } else if (!waitingRefresh_.isActive()) {
        waitingRefresh_.start();
    }
}

void CConsoleDlg::RefreshWaitingTimes() {
    if (waitingTimes_.IsEmpty()) {
        waitingRefresh_.stop();
        return;
    }
    // One change for the whole column: a list sorted by it sorts once.
    std::vector<std::pair<int, QString>> texts;
    texts.reserve(waitingTimes_.Waiting().size());
    for (const auto& [id, since] : waitingTimes_.Waiting()) {
        // Waiting entries without a row are left out.
        if (const int row = RowOfRecord(id); row != -1) {
            texts.emplace_back(row, WaitingText(id));
        }
    }
    list_->SetColumnTexts(SessionListFilter::kWaitingColumn, texts);
}

// Empty for an entry that is not waiting; under 1 minute a fixed text; under 60 the minutes; from
// 60 on, hours and two-digit minutes. For example, 135 gives 2 and "15", and 61 gives 1 and "01".
QString CConsoleDlg::WaitingText(std::int32_t id) const {
    const std::optional<std::int64_t> minutes = waitingTimes_.MinutesWaited(id);
    if (!minutes) {
        return {};
    }
    if (*minutes < 1) {
        return ResourceText(IDS_WAITED_UNDER_A_MINUTE, kHeaderBufferSize);
    }
    if (*minutes < 60) {
        return ResourceText(IDS_WAITED_MINUTES, kHeaderBufferSize).arg(*minutes);
    }
    return ResourceText(IDS_WAITED_HOURS_MINUTES, kHeaderBufferSize)
        .arg(*minutes / 60)
        .arg(*minutes % 60, 2, 10, QLatin1Char('0'));
}

void CConsoleDlg::SetServerTag(std::int32_t id, std::int32_t value) {
    // Unknown ids, or no list, are ignored.
    if (CSessionRecord* record = records_ != nullptr ? records_->FindById(id) : nullptr) {
        record->SetServerTag(value);
    }
}

void CConsoleDlg::ShowCodeNumber(std::int32_t id) {
    if (id == announcedAgainId_) {
        return;  // not a new code
    }
    AccessCodeDialog dialog(this);
    dialog.SetCode(id);
    dialog.RunModal();
}

void CConsoleDlg::ShowCodeText(std::string_view code) {
    AccessCodeDialog dialog(this);
    dialog.SetCode(code);
    dialog.RunModal();
}

// Remembers the requesting window; AddSessionEntry answers it when the next new entry arrives,
// then forgets it. A second request before then replaces the first.
void CConsoleDlg::RequestAccessCode(WindowHandle requester) {
    if (!connected_) {
        return;  // no code can come; the requester hears nothing
    }
    requester_ = requester;
    if (client_ != nullptr) {
        client_->RequestNewCode();
    }
}

// Starts the viewer for the current entry. The entry is marked Connected and the relay is told,
// whether or not the start worked.
void CConsoleDlg::LaunchViewer() {
    const CommandScope command(*this);
    if (currentRow_ == -1 || !connected_) {
        return;
    }
    // The form is written and sent before the launch, changed or not.
    CommitDetailsForced(currentRow_);
    CSessionRecord* record = RecordOfRow(currentRow_);
    if (record == nullptr || (record->State() != CSessionRecord::Online &&
                              record->State() != CSessionRecord::Connected)) {
        return;
    }
    const std::filesystem::path folder =
        programFolder_.empty() ? ExecutablePath().parent_path() : programFolder_;
    // A viewer that cannot be started is marked and reported all the same,
    // as the server expects; the supporter is told why nothing opened.
    const pid_t viewer = ViewerCommand::Start(record->ViewerArgs(), folder);
    // errno is saved at once, before later calls can overwrite it.
    const int startError = errno;
    record->SetState(CSessionRecord::Connected);
    // The launched row is the current row; mark that one.
    list_->SetItemText(currentRow_, 1, QLatin1String(CSessionRecord::kStatusConnected));
    UpdateWaiting(record->Id(), CSessionRecord::Connected, currentRow_);
    Q_EMIT SessionStateChanged(Text(record->AccessCode()), CSessionRecord::Connected);
    Q_EMIT EntryStateChanged(record->Id(), CSessionRecord::Connected);
    if (client_ != nullptr) {
        client_->ReportViewerStarted(record->Id());
    }
    // A missing viewer (ENOENT) gets a reinstall hint; any other error shows the system's message
    // for its code.
    if (viewer < 0) {
        const QString path = QString::fromStdString(ViewerCommand::Path(folder).string());
        MessageBoxes::Show(
            this, QString(),
            startError == ENOENT
                ? QStringLiteral("The remote-control viewer %1 is missing. Please reinstall the "
                                 "console.")
                      .arg(path)
                : QStringLiteral("The remote-control viewer %1 could not be started: %2")
                      .arg(path,
                           QString::fromStdString(std::generic_category().message(startError))),
            QMessageBox::Ok, QMessageBox::Warning);
    }
}

// Brings the window up and makes the entry current as if the supporter had picked it, loading its
// details. An entry without a row only raises the window.
void CConsoleDlg::ShowEntry(std::int32_t id) {
    const CommandScope command(*this);
    BringUp();
    const int row = RowOfRecord(id);
    if (row == -1) {
        return;
    }
    // Selecting quietly and then calling OnSelectionChange directly runs the handler exactly once.
    SelectRowQuietly(row);
    OnSelectionChange(row);
    list_->setFocus(Qt::OtherFocusReason);
}

void CConsoleDlg::LaunchViewerFor(std::int32_t id) {
    const CommandScope command(*this);
    ShowEntry(id);
    // Launches only if this entry really became current; otherwise another row may still be
    // current.
    if (const CSessionRecord* record = RecordOfRow(currentRow_); record && record->Id() == id) {
        LaunchViewer();
    }
}

void CConsoleDlg::BringUp() {
    // After HideForExit the window stays hidden.
    if (endingForServer_) {
        return;
    }
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

// --- Commands ----------------------------------------------------------------

CConsoleDlg::CommandScope::CommandScope(CConsoleDlg& console) : console_(console) {
    // Counts nested commands; CommandsFinished is emitted only when the outermost scope ends.
    // LaunchViewerFor, then ShowEntry, OnSelectionChange and LaunchViewer nest this way and emit
    // once.
    ++console_.commandDepth_;
}

CConsoleDlg::CommandScope::~CommandScope() {
    if (--console_.commandDepth_ == 0) {
        Q_EMIT console_.CommandsFinished();
    }
}

// Asks the relay for a new entry: a code request, or in named-session mode a name from a dialog.
// The entry itself comes later through AddSessionEntry.
void CConsoleDlg::OnCreate() {
    const CommandScope command(*this);
    if (!connected_) {
        return;  // the button is disabled; the tray's command may still come
    }
    CommitDetails(currentRow_);
    // No row is current now: nothing may look selected or editable.
    currentRow_ = -1;
    ClearSelectionQuietly();
    ClearDetails();
    ShowFormStrings();
    EnableDetails(false);
    deleteButton_->setEnabled(false);
    launchButton_->setEnabled(false);
    if (namedSessionMode_ == 0) {
        if (client_ != nullptr) {
            client_->RequestNewCode();
        }
    } else {
        // Cancelling the dialog sends nothing.
        CreateSessionDialog dialog(CodePageOf(client_), this);
        if (dialog.RunModal() == QDialog::Accepted && client_ != nullptr) {
            client_->CreateNamedSession(dialog.GetSessionText());
        }
    }
}

void CConsoleDlg::OnDelete() {
    const CommandScope command(*this);
    // The record the supporter chose; the box does not change which.
    const CSessionRecord* chosen = RecordOfRow(currentRow_);
    if (chosen == nullptr) {
        return;
    }
    // The entry is found again by this id after the answer, so the one asked about is removed even
    // if rows shifted meanwhile.
    const std::int32_t chosenId = chosen->Id();
    // The question, then which entry it is about.
    const QString which =
        ResourceText(namedSessionMode_ == 0 ? IDS_DELETE_WHICH_CODE : IDS_DELETE_WHICH_SESSION,
                     kTitleBufferSize)
            .arg(EntryCustomer(*chosen), EntryCode(*chosen));
    const auto answer = MessageBoxes::Show(
        this, ResourceText(IDS_APP_TITLE, kTitleBufferSize),
        ResourceText(IDS_CONFIRM_DELETE, kShortMessageBufferSize) + u'\n' + which,
        QMessageBox::Yes | QMessageBox::No, QMessageBox::Question);
    if (answer != QMessageBox::Yes) {
        return;
    }
    const int row = RowOfRecord(chosenId);
    // Nothing is current during the removal, and the guard keeps the view's reaction to the
    // deleted row from choosing another entry.
    currentRow_ = -1;
    lastNotifiedRow_ = -1;
    if (row != -1) {
        const QScopedValueRollback guard(changingSelection_, true);
        list_->DeleteItem(row);
        rows_.Remove(chosenId);
    }
    // Looked up again by id, as chosen is not used after the question.
    if (CSessionRecord* record = records_->FindById(chosenId)) {
        records_->Remove(record);
    }
    // The entry stops waiting, and the relay is told after the local removal.
    waitingTimes_.Forget(chosenId);
    ClearSelectionQuietly();
    EnableDetails(false);
    deleteButton_->setEnabled(false);
    if (client_ != nullptr) {
        client_->DeleteSession(chosenId);
    }
    ClearDetails();
    ShowFormStrings();
    launchButton_->setEnabled(false);
}

void CConsoleDlg::OnSave() {
    const CommandScope command(*this);
    const CSessionRecord* record = RecordOfRow(currentRow_);
    if (record == nullptr) {
        return;  // no details to save: the button is disabled then
    }
    ReadFormStrings();
    // Unchanged details are on the server already; changed ones count as
    // saved only once they have been sent.
    const bool saved = !FormDiffersFrom(*record) || CommitDetailsForced(currentRow_);
    // Not sent: the details are held if disconnected, and in either case they are already written
    // into the record.
    if (!saved) {
        MessageBoxes::Show(this, ResourceText(IDS_APP_TITLE, kTitleBufferSize),
                           ResourceText(IDS_DETAILS_NOT_SENT, kTitleBufferSize), QMessageBox::Ok,
                           QMessageBox::Warning);
        return;
    }
    MessageBoxes::Show(this, ResourceText(IDS_APP_TITLE, kTitleBufferSize),
                       ResourceText(IDS_DETAILS_SAVED, kShortMessageBufferSize), QMessageBox::Ok,
                       QMessageBox::Information);
}

// Runs on a left-button release, after the view has handled the press, whose selection changes
// reach OnCurrentRowChanged. Here the selection is set again and the delete button follows. A
// release on empty space (-1) clears the current row and the form.
void CConsoleDlg::OnRowClick(int row) {
    const CommandScope command(*this);
    CommitDetails(currentRow_);
    currentRow_ = row;
    if (row != -1) {
        SelectRowQuietly(row);
        deleteButton_->setEnabled(connected_);
        return;
    }
    ClearSelectionQuietly();
    lastNotifiedRow_ = -1;
    ClearDetails();
    ShowFormStrings();
    EnableDetails(false);
    deleteButton_->setEnabled(false);
    launchButton_->setEnabled(false);
}

// The supporter picked a row: the old row's edits are committed, the new record is shown, and the
// buttons follow the row's status text.
void CConsoleDlg::OnSelectionChange(int row) {
    const CommandScope command(*this);
    CommitDetails(currentRow_);
    currentRow_ = row;
    if (CSessionRecord* record = RecordOfRow(row)) {
        ShowDetails(*record);
    }
    // Offline turns the details read-only; Online or Connected allows a launch when the relay is
    // up.
    const QString status = list_->ItemText(row, 1).left(kStatusBufferSize - 1);
    launchButton_->setEnabled(connected_ && IsActiveStatus(status));
    EnableDetails(status != QLatin1String(CSessionRecord::kStatusOffline));
    deleteButton_->setEnabled(connected_);
}

// Launches only when the double-clicked row is the current row and the current index's row shows
// an active status.
void CConsoleDlg::OnDoubleClick(int row) {
    const CommandScope command(*this);
    if (row == -1) {
        return;
    }
    const int mark = SelectionMark();
    const QString status = list_->ItemText(mark, 1).left(kStatusBufferSize - 1);
    if (IsActiveStatus(status) && row == currentRow_) {
        LaunchViewer();
    }
}

void CConsoleDlg::OnListKey(int key) {
    if (key == Qt::Key_Delete && deleteButton_->isEnabled()) {
        OnDelete();
    } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // As a double-click on the current row.
        OnDoubleClick(SelectionMark());
    }
}

// The list row of the view's current index, -1 if there is none.
int CConsoleDlg::SelectionMark() const {
    return list_->RowOfViewIndex(list_->currentIndex());
}

void CConsoleDlg::ClearSelectionQuietly() {
    const QScopedValueRollback guard(changingSelection_, true);
    list_->selectionModel()->clear();
}

void CConsoleDlg::SelectRowQuietly(int row) {
    const QScopedValueRollback guard(changingSelection_, true);
    // Setting lastNotifiedRow_ keeps OnCurrentRowChanged from treating this row as a new choice
    // later.
    lastNotifiedRow_ = row;
    // A row the filter hides stays current, without a selection in the view.
    const QModelIndex index = list_->ViewIndex(row);
    if (!index.isValid()) {
        list_->selectionModel()->clear();
        return;
    }
    list_->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    list_->scrollTo(index);
}

void CConsoleDlg::OnCurrentRowChanged() {
    // Changes the code makes, and the moves the view makes while rows are being removed, are not
    // the supporter's choice.
    if (changingSelection_ || rowsLeavingView_) {
        return;
    }
    // Only a row that is both selected and current is a new selection.
    const QModelIndex current = list_->currentIndex();
    const int row = list_->RowOfViewIndex(current);
    // lastNotifiedRow_ drops the second of the two signals one click sends.
    if (row == -1 || row == lastNotifiedRow_ ||
        !list_->selectionModel()->isRowSelected(current.row(), QModelIndex())) {
        return;
    }
    lastNotifiedRow_ = row;
    OnSelectionChange(row);
}

// --- Window ------------------------------------------------------------------

void CConsoleDlg::OnPageChanged(int page) {
    // Switching to the web tab (page 1) commits the form; switching back changes nothing.
    if (page == 1) {
        CommitDetails(currentRow_);
    }
}

bool CConsoleDlg::eventFilter(QObject* watched, QEvent* event) {
    if (list_ != nullptr && watched == list_->viewport()) {
        const auto type = event->type();
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
            type == QEvent::MouseButtonDblClick) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // Only the left button selects; the others leave the list alone.
            if (mouse->button() != Qt::LeftButton) {
                // Returning true consumes the event, so the view never sees it.
                return true;
            }
            const int row = list_->RowOfViewIndex(list_->indexAt(mouse->position().toPoint()));
            // A press goes on to the view, which selects the row; the release then runs
            // OnRowClick.
            if (type == QEvent::MouseButtonRelease) {
                OnRowClick(row);
            } else if (type == QEvent::MouseButtonDblClick) {
                OnDoubleClick(row);
                // The double-click is not passed on to the view.
                return true;
            }
        }
    } else if (list_ != nullptr && watched == list_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Only these three keys are taken; arrows and other keys still reach the view.
        if (key == Qt::Key_Delete || key == Qt::Key_Return || key == Qt::Key_Enter) {
            OnListKey(key);
            return true;
        }
    } else if (watched == filterBox_ && event->type() == QEvent::KeyPress &&
               static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Escape clears the filter; the console stays open, as for any
        // other control.
        filterBox_->clear();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void CConsoleDlg::contextMenuEvent(QContextMenuEvent* event) {
    // The About entry sits where a desktop user looks for it: the window's
    // context menu.
    const QString item = ResourceText(IDS_ABOUT_MENU_ITEM, kTitleBufferSize);
    // Without an About text, the dialog's default handling runs.
    if (item.isEmpty()) {
        QDialog::contextMenuEvent(event);
        return;
    }
    const CommandScope command(*this);
    QMenu menu(this);
    menu.addAction(item, this, &CConsoleDlg::ShowAbout);
    menu.exec(event->globalPos());
}

void CConsoleDlg::HideForExit() {
    // From here BringUp, OnConnectionLost and the close question do nothing, so the window stays
    // hidden while the server ends it.
    endingForServer_ = true;
    hide();
}

bool CConsoleDlg::OnConnectionLost() {
    // Returns false when the loss is ignored, for an invalid window or while ending.
    if (!valid_ || endingForServer_) {
        return false;
    }
    connected_ = false;
    // What was held for the connection before is on the relay by now.
    heldDetails_.clear();
    // Announcements under way and a pending code request cannot complete over the lost connection.
    announcedAgain_.clear();
    requester_ = 0;
    for (QPushButton* command : {createButton_, deleteButton_, launchButton_, saveButton_}) {
        command->setEnabled(false);
    }
    ShowReconnecting();
    Q_EMIT ConnectionLost();
    return true;
}

void CConsoleDlg::ShowReconnectIn(int seconds) {
    lostBar_->ShowRetryIn(seconds);
    statusBar_->SetState(ConsoleStatusBar::State::Reconnecting, seconds);
}

void CConsoleDlg::ShowReconnecting() {
    lostBar_->ShowTrying();
    statusBar_->SetState(ConsoleStatusBar::State::Reconnecting);
}

void CConsoleDlg::ShowSignedOut() {
    lostBar_->ShowSignedOut();
    statusBar_->SetState(ConsoleStatusBar::State::SignedOut);
}

void CConsoleDlg::OnReconnected() {
    connected_ = true;
    // The account check comes first: TakeOtherAccount empties the list and the held details, so
    // nothing of the old account is sent below.
    if (client_ != nullptr && client_->GetSupporterId() != signedInAs_) {
        TakeOtherAccount();
    }
    // The relay may name entries otherwise now (another account, or the
    // account's mode changed while the console was away).
    if (client_ != nullptr && client_->NamedSessionMode() != namedSessionMode_) {
        namedSessionMode_ = client_->NamedSessionMode();
        ShowEntryColumnHeading();
    }
    lostBar_->hide();
    ShowConnection();
    statusBar_->SetState(ConsoleStatusBar::State::Connected);
    createButton_->setEnabled(true);
    CSessionRecord* current = RecordOfRow(currentRow_);
    deleteButton_->setEnabled(current != nullptr);
    EnableLaunchForCurrentRow();
    // Save follows the form: enabled only while the details are editable.
    saveButton_->setEnabled(info1Box_->isEnabled());
    // What the form holds and was never committed counts as held too.
    if (current != nullptr) {
        ReadFormStrings();
        if (FormDiffersFrom(*current)) {
            WriteForm(*current);
            heldDetails_.insert_or_assign(current->Id(), HeldDetails::Of(*current));
        }
    }
    // Every held entry is applied to its record and sent again, and held entries whose record is
    // gone are dropped. The holds stay until UpdateSessionStatus or an Offline announcement ends
    // them.
    for (auto held = heldDetails_.begin(); held != heldDetails_.end();) {
        CSessionRecord* record = records_ != nullptr ? records_->FindById(held->first) : nullptr;
        if (record == nullptr) {
            held = heldDetails_.erase(held);
            continue;
        }
        held->second.ApplyTo(*record);
        if (client_ != nullptr) {
            client_->SendDetails(*record);
        }
        ++held;
    }
}

// Another supporter signed in. Every entry, row, waiting time and held detail of the previous
// account is dropped, then the account text, categories and web sign-in are renewed.
void CConsoleDlg::TakeOtherAccount() {
    signedInAs_ = client_->GetSupporterId();
    heldDetails_.clear();
    currentRow_ = -1;
    lastNotifiedRow_ = -1;
    {
        const QScopedValueRollback guard(changingSelection_, true);
        list_->DeleteAllItems();
    }
    rows_ = TopInsertedRows();
    // Taking the head until none is left empties the list, whatever its length.
    while (CSessionRecord* record = records_->Head()) {
        waitingTimes_.Forget(record->Id());
        records_->Remove(record);
    }
    ClearSelectionQuietly();
    EnableDetails(false);
    ClearDetails();
    ShowFormStrings();
    accountText_ = client_->GetAccountText();
    accountLabel_->setText(Text(accountText_));
    categoryBox_->clear();
    for (int i = 0; i < client_->CategoryCount(); ++i) {
        categoryBox_->addItem(Text(client_->GetCategoryName(i)));
    }
    categoryBox_->setCurrentIndex(-1);
    SignInToWebPage();
}

void CConsoleDlg::ShowAbout() {
    const CommandScope command(*this);
    auto about = DialogTemplate::Create(IDD_ABOUT, this);
    auto* dialog = qobject_cast<QDialog*>(about.get());
    if (dialog == nullptr) {
        return;
    }
    dialog->setWindowTitle(ResourceText(IDS_APP_TITLE, kTitleBufferSize));
    // The version label is optional in the template.
    if (auto* version = dialog->findChild<QLabel*>(QStringLiteral("labelVersion"))) {
        version->setText(
            ResourceText(IDS_ABOUT_VERSION, kHeaderBufferSize).arg(QLatin1String(CONSOLE_VERSION)));
    }
    ModalRun::Exec(*dialog);
}

void CConsoleDlg::closeEvent(QCloseEvent* event) {
    // The close is refused when Finish declines, for example when the supporter keeps held
    // details.
    event->setAccepted(Finish(QDialog::Rejected));
}

void CConsoleDlg::done(int result) {
    Finish(result);
}

// done() and the close event both come here, so unsent edits are committed and the layout saved on
// every close. An invalid window just closes.
bool CConsoleDlg::Finish(int result) {
    // Unsaved edits reach the server before the console goes.
    if (valid_) {
        CommitDetails(currentRow_);
        if (!MayCloseWithHeldDetails()) {
            return false;
        }
        SaveLayout();
    }
    QDialog::done(result);
    return true;
}

bool CConsoleDlg::MayCloseWithHeldDetails() {
    // The question comes only when disconnected with details that have not reached the relay.
    if (connected_ || endingForServer_ || heldDetails_.empty()) {
        return true;
    }
    const CommandScope command(*this);
    const auto answer =
        MessageBoxes::Show(this, ResourceText(IDS_APP_TITLE, kTitleBufferSize),
                           ResourceText(IDS_CLOSE_LOSES_DETAILS, kTitleBufferSize),
                           QMessageBox::Yes | QMessageBox::No, QMessageBox::Warning);
    return answer == QMessageBox::Yes;
}
