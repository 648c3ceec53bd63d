// Texts between the relay and the console's form: code-page bytes on the
// wire, shown and edited as what they are, and back on the wire byte for
// byte; and the form's limits, which are the wire's.

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolTip>

#include "platform/qt/ControlId.h"
#include "platform/qt/MessageBoxes.h"
#include "support/ModalDriver.h"
#include "support/ScratchFolder.h"
#include "support/TestCodePage.h"
#include "support/TypeText.h"
#include "tests/console_gui/ConsoleFixture.h"
#include "widgets/CodePageInput.h"
#include "widgets/CreateSessionDialog.h"

namespace {

// Looks up one of the console's controls by its id, with the type T.
template <typename T>
T* Control(CConsoleDlg& console, int id) {
    return FindControl<T>(&console, id);
}

// A text field of a record, `size` bytes at `offset`, as it is on the wire.
template <std::size_t N>
std::string Field(const Record<N>& record, std::size_t offset, std::size_t size) {
    // Copies bytes offset through offset+size-1 of the record, trailing NULs included, so a
    // comparison also checks the padding. For example, offset 10 and size 4 gives bytes 10 to 13.
    return {record.begin() + static_cast<std::ptrdiff_t>(offset),
            record.begin() + static_cast<std::ptrdiff_t>(offset + size)};
}
// `bytes` NUL-padded to `size`.
std::string Padded(const std::string& bytes, std::size_t size) {
    // Resizing with '\0' pads a shorter string, so "ab" with size 4 becomes "ab\0\0".
    std::string padded = bytes;
    padded.resize(size, '\0');
    return padded;
}

class ConsoleWireTextTest : public ConsoleFixture {};

TEST_F(ConsoleWireTextTest, CustomerTextsAreShownAndComeBackByteForByte) {
    // The one category given here has id 7; choosing index 0 of the category box later must send
    // 7.
    Start(0, {{7, "Bücher"}});
    // An empty folder as the program folder, so LaunchViewer finds no viewer and shows a box,
    // which is answered below.
    const ScratchFolder noViewer;
    console_->SetProgramFolder(noViewer.Path());

    // What a relay sends in Windows-1252: an entry whose code is "Ké", then
    // its customer online.
    using E = SessionStatusEvent;
    using B = OnlineBlock;
    // The records are built first, then their text fields are overwritten with raw code-page
    // bytes. The console therefore gets bytes its own encoder did not produce.
    auto created = BuildSessionCreated(
        {MSG_NAMED_SESSION_CREATED, 1001, 0, "2026-12-12 09:30:00", "", ""}, TestCodePage());
    record_bytes::PutText(created, SessionCreatedEvent::kAccessCodeOffset, 10, "K\xE9");
    auto status = BuildSessionStatus({1001, 1, "", "", ""}, TestCodePage());
    record_bytes::PutText(status, E::kViewerArgsOffset, 15, "-s K\xE9");
    record_bytes::PutText(status, E::kPeerTextOffset, 15, "B\xFCro 3");
    Record<kOnlineBlockSize> online{};
    record_bytes::PutText(online, B::kInfo1Offset, 29, "J\xFCrgen M\xFCller");
    record_bytes::PutText(online, B::kInfo2Offset, 39, "j\xFCrgen@example.com");
    record_bytes::PutText(online, B::kInfo3Offset, 29,
                          "Stra\xDF"
                          "e 5");
    record_bytes::PutText(online, B::kOnlineTextOffset, 19, "seit 10:00 \x80");
    RelaySends({Block(created), Block(status), Block(online)});
    // All three blocks are sent at once; waiting for Online makes sure the last one has been
    // handled before the fields are checked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return List().ItemText(0, 1) == QStringLiteral("Online"); }));

    EXPECT_EQ(List().ItemText(0, 0), QStringLiteral("Ké"));
    EXPECT_EQ(Control<QLineEdit>(*console_, CConsoleDlg::kInfo1)->text(),
              QStringLiteral("Jürgen Müller"));
    EXPECT_EQ(Control<QLineEdit>(*console_, CConsoleDlg::kInfo3)->text(),
              QStringLiteral("Straße 5"));
    EXPECT_EQ(Control<QLineEdit>(*console_, CConsoleDlg::kPeerText)->text(),
              QStringLiteral("Büro 3"));
    EXPECT_EQ(Control<QLineEdit>(*console_, CConsoleDlg::kOnlineText)->text(),
              QStringLiteral("seit 10:00 €"));

    // The automatic updates after Online carry the customer's bytes back.
    using D = SessionDetails;
    // After Online, the console sends two updates by itself. Each must carry the received bytes
    // unchanged, NUL-padded to the sizes of the wire fields.
    auto sent = RequestsSoFar();
    ASSERT_EQ(sent.size(), 2U);
    for (const auto& update : sent) {
        EXPECT_EQ(update.details.id, 1001);
        EXPECT_EQ(Field(update.detailsBytes, D::kInfo1Offset, D::kInfo1Size),
                  Padded("J\xFCrgen M\xFCller", D::kInfo1Size));
        EXPECT_EQ(Field(update.detailsBytes, D::kInfo2Offset, D::kInfo2Size),
                  Padded("j\xFCrgen@example.com", D::kInfo2Size));
        EXPECT_EQ(Field(update.detailsBytes, D::kInfo3Offset, D::kInfo3Size),
                  Padded("Stra\xDF"
                         "e 5",
                         D::kInfo3Size));
        EXPECT_EQ(Field(update.detailsBytes, D::kPeerTextOffset, D::kPeerTextSize),
                  Padded("B\xFCro 3", D::kPeerTextSize));
        EXPECT_EQ(Field(update.detailsBytes, D::kOnlineTextOffset, D::kOnlineTextSize),
                  Padded("seit 10:00 \x80", D::kOnlineTextSize));
    }

    // Typed text goes out in the code page, the category by its id, and the
    // entry, found by its own identity, starts its viewer.
    auto* memo = Control<QPlainTextEdit>(*console_, CConsoleDlg::kMemo);
    // Focus goes to the memo first so the typed key events reach it.
    memo->setFocus();
    TypeText(memo, QStringLiteral("Grüße"));
    Control<QComboBox>(*console_, CConsoleDlg::kCategory)->setCurrentIndex(0);
    {
        // OnSave asks with a message box; the scoped answer gives it Ok so the test does not
        // block. The scope ends before the next box.
        ScopedMessageBoxAnswers answers({QMessageBox::Ok});
        console_->OnSave();
    }
    {
        ScopedMessageBoxAnswers viewerMissing({QMessageBox::Ok});
        // No viewer is in the empty folder, and its box is answered Ok. A viewer-started request
        // is still expected among the codes below.
        console_->LaunchViewer();
    }
    sent = RequestsSoFar();
    ASSERT_EQ(Codes(sent), (std::vector<std::int16_t>{MSG_DETAILS_HEADER, MSG_DETAILS_HEADER,
                                                      MSG_VIEWER_STARTED}));
    // "Grüße" is five characters and five code-page bytes, one per character. The memo length
    // field of 5 counts those bytes.
    EXPECT_EQ(sent[0].memoBytes,
              "Gr\xFC\xDF"
              "e");
    EXPECT_EQ(record_bytes::GetInt32(sent[0].bytes, DetailsHeader::kMemoLengthOffset), 5);
    EXPECT_EQ(sent[0].details.categoryId, 7);
    // The viewer-started request names the entry by its id, 1001, and not by a row.
    EXPECT_EQ(sent[2].id, 1001);

    // The time an entry expired comes back in the expiry report.
    auto expired = BuildSessionStatus({1001, 3, "", "", ""}, TestCodePage());
    record_bytes::PutText(expired, E::kExpiredTextOffset, 19, "um 11:00 \xFC");
    RelaySends({Block(expired)});
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return List().ItemText(0, 1) == QStringLiteral("Expired"); }));
    EXPECT_EQ(Control<QLineEdit>(*console_, CConsoleDlg::kExpiredText)->text(),
              QStringLiteral("um 11:00 ü"));
    sent = RequestsSoFar();
    // Requests read earlier are not returned again, so only the expiry report is left.
    ASSERT_EQ(Codes(sent), std::vector<std::int16_t>{MSG_EXPIRY_REPORT});
    EXPECT_EQ(
        Field(sent[0].bytes, ExpiryReport::kExpiredTextOffset, ExpiryReport::kExpiredTextSize),
        Padded("um 11:00 \xFC", ExpiryReport::kExpiredTextSize));
}

TEST_F(ConsoleWireTextTest, ANamedSessionGoesOutInTheCodePage) {
    Start(1);
    OnNextModal<CreateSessionDialog>([](CreateSessionDialog& dialog) {
        TypeText(FindControl<QLineEdit>(&dialog, CreateSessionDialog::kEditSessionName),
                 QStringLiteral("Jürgen Ωx"));
        QTest::mouseClick(FindControl<QPushButton>(&dialog, CreateSessionDialog::kButtonConfirm),
                          Qt::LeftButton);
    });
    console_->OnCreate();
    const auto sent = RequestsSoFar();
    ASSERT_EQ(Codes(sent), std::vector<std::int16_t>{MSG_NEW_NAMED_SESSION});
    // The dialog drops Ω just as the form fields do, so the name on the wire is the other
    // characters only, padded with NUL.
    EXPECT_EQ(
        Field(sent[0].bytes, NamedSessionRequest::kNameOffset, NamedSessionRequest::kNameSize),
        Padded("J\xFCrgen x", NamedSessionRequest::kNameSize));
}

TEST_F(ConsoleWireTextTest, FormFieldsTakeWhatTheirWireFieldsHoldAndRefuseTheRest) {
    Start();
    AddEntry(1, "A");
    SetStatus(1, 1);
    // Clears the requests made while the entry came online, so the check at the end sees only what
    // the typing sent.
    RequestsSoFar();
    // The window is shown and made active so the refusal tooltips can appear.
    console_->show();
    QApplication::setActiveWindow(console_.get());
    const struct {
        int id;
        int bytes;
    } fields[] = {{CConsoleDlg::kInfo1, 30}, {CConsoleDlg::kInfo2, 40}, {CConsoleDlg::kInfo3, 30}};
    for (const auto& field : fields) {
        auto* box = Control<QLineEdit>(*console_, field.id);
        box->clear();
        box->setFocus();
        // Types one character more than the wire field holds; the last one must be refused.
        TypeText(box, QString(field.bytes + 1, QChar(0xFC)));
        EXPECT_EQ(box->text(), QString(field.bytes, QChar(0xFC))) << field.id;
        box->clear();
        // Hides any tooltip left from the previous step, so the wait below sees a new one.
        QToolTip::hideText();
        TypeText(box, QStringLiteral("aΩb"));
        EXPECT_EQ(box->text(), QStringLiteral("ab")) << field.id;
        EXPECT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 2000)) << field.id;
        // The tooltip names the refused character.
        EXPECT_EQ(QToolTip::text(), CodePageInput::RefusalNote(QStringLiteral("Ω"))) << field.id;
    }
    const auto sent = RequestsSoFar();
    // Typing into the fields by itself sends nothing to the relay.
    EXPECT_TRUE(sent.empty());
}

TEST_F(ConsoleWireTextTest, TheMemoHasALimitWithACountNearIt) {
    Start();
    AddEntry(1, "A");
    SetStatus(1, 1);
    RequestsSoFar();
    console_->show();
    QApplication::setActiveWindow(console_.get());
    auto* memo = Control<QPlainTextEdit>(*console_, CConsoleDlg::kMemo);
    auto* count = Control<QLabel>(*console_, CConsoleDlg::kMemoCount);
    constexpr int kLimit = CConsoleDlg::kMaxMemoBytes;
    // The limit is pinned at 32768 bytes. The count label stays hidden while the memo is well
    // below it.
    static_assert(kLimit == 32 * 1024);
    memo->setFocus();
    TypeText(memo, QStringLiteral("Notiz"));
    EXPECT_FALSE(count->isVisible());

    // A paste beyond the limit keeps what fits; the count shows.
    memo->insertPlainText(QString(kLimit, QChar(0xFC)));
    // 32768 ü characters, one byte each, fill the memo exactly; a longer paste is cut to this
    // length.
    EXPECT_EQ(memo->toPlainText().size(), kLimit);
    EXPECT_TRUE(count->isVisible());
    // At the limit the count reads "32768 / 32768".
    EXPECT_EQ(count->text(), QStringLiteral("%1 / %1").arg(kLimit));
    TypeText(memo, QStringLiteral("x"));
    // At the limit, a typed "x" is refused.
    EXPECT_EQ(memo->toPlainText().size(), kLimit);

    // Characters the code page lacks are refused there too.
    memo->selectAll();
    // Typing Ω over the whole selection leaves the memo empty; the expected "ab" below depends on
    // this.
    TypeText(memo, QStringLiteral("Ω"));
    QToolTip::hideText();
    TypeText(memo, QStringLiteral("aΩb"));
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("ab"));
    EXPECT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 2000));
    // With two characters, the memo is far below the limit, so the count is hidden again.
    EXPECT_FALSE(count->isVisible());

    // The longest memo goes out whole, in code-page bytes.
    memo->setPlainText(QString(kLimit, QChar(0xFC)));
    ScopedMessageBoxAnswers answers({QMessageBox::Ok});
    // A memo at the limit is saved in one request.
    console_->OnSave();
    const auto sent = RequestsSoFar();
    ASSERT_EQ(sent.size(), 1U);
    // All 32768 code-page bytes go out, none cut off.
    EXPECT_EQ(sent[0].memoBytes, std::string(kLimit, '\xFC'));
}

}  // namespace
