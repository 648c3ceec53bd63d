// The Qt side of the platform layer: control IDs, dialog templates, message
// boxes, calls onto the UI thread, icons and sounds.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "RunAfter.h"
#include "TestResources.h"
#include "platform/qt/CallRelay.h"
#include "platform/qt/ControlId.h"
#include "platform/qt/DialogTemplate.h"
#include "platform/qt/MessageBoxes.h"
#include "platform/qt/ResourceIcons.h"
#include "platform/qt/SoundPlayer.h"
#include "platform/qt/UiCallGate.h"
#include "platform/qt/UiThread.h"
#include "resources/ResourceIds.h"

namespace {

// Views the text's characters as unsigned bytes without copying, so the span is valid only as long
// as the text; every caller here passes a literal or kConnectedTemplate, which outlive the call.
std::span<const unsigned char> Bytes(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// A dialog whose button is wired to accept() by the template itself.
constexpr std::string_view kConnectedTemplate = R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>Probe</class>
 <widget class="QDialog" name="Probe">
  <property name="geometry"><rect><x>0</x><y>0</y><width>240</width><height>120</height></rect></property>
  <property name="windowTitle"><string>Probe title</string></property>
  <layout class="QVBoxLayout" name="layout">
   <item><widget class="QLineEdit" name="editName_1046"/></item>
   <item><widget class="Gauge" name="gauge_1050"/></item>
   <item><widget class="QPushButton" name="buttonOk_1"><property name="text"><string>OK</string></property></widget></item>
  </layout>
 </widget>
 <customwidgets><customwidget><class>Gauge</class><extends>QWidget</extends><header>Gauge.h</header></customwidget></customwidgets>
 <connections>
  <connection><sender>buttonOk_1</sender><signal>clicked()</signal><receiver>Probe</receiver><slot>accept()</slot></connection>
 </connections>
</ui>
)";

// A class the loader does not know, made by a template factory.
class Gauge : public QLabel {
public:
    using QLabel::QLabel;
};

// The loader asks this factory for classes it cannot build itself. It builds a Gauge owned by the
// given parent for the class name "Gauge" and returns nullptr for every other name.
DialogTemplate::WidgetFactory GaugeFactory() {
    return [](const QString& className, QWidget* parent) -> QWidget* {
        return className == QStringLiteral("Gauge") ? new Gauge(parent) : nullptr;
    };
}

}  // namespace

TEST(ControlIdTest, ReadsTheIdAtTheEndOfTheObjectName) {
    // Each case pairs an object name with the ID ControlId should read, or -1 where the name holds
    // none. For example, "label_with_parts_1038" splits at its last underscore, and "1038" is all
    // digits, so it reads 1038. "edit_99999999999" is all digits but too large for an int, so it
    // reads -1.
    const struct {
        const char* name;
        int id;
    } cases[] = {
        {"editSupporterId_1001", 1001},  // the convention
        {"buttonOk_1", 1},
        {"label_with_parts_1038", 1038},  // only the last underscore counts
        {"gauge_0", 0},
        {"_1001", -1},             // no readable part
        {"edit1001", -1},          // no underscore
        {"edit_", -1},             // no digits
        {"edit_10a", -1},          // not all digits
        {"edit_-5", -1},           // no sign
        {"edit_99999999999", -1},  // beyond int
        {"", -1},
    };
    for (const auto& c : cases) {
        // Each name gets a fresh object, and streaming c.name identifies which case failed.
        QObject object;
        object.setObjectName(QString::fromLatin1(c.name));
        EXPECT_EQ(ControlId(object), c.id) << c.name;
    }
    QObject named;
    // ControlName joins the prefix and the ID with an underscore, so ControlId reads back the same
    // ID it was given.
    named.setObjectName(ControlName(u"htmlCtrl", 1023));
    EXPECT_EQ(named.objectName(), QStringLiteral("htmlCtrl_1023"));
    EXPECT_EQ(ControlId(named), 1023);
}

TEST(ControlIdTest, FindControlSearchesNestedWidgetsByIdAndType) {
    QDialog dialog;
    // The edit sits on a child page rather than on the dialog itself, so a match shows the search
    // reaches below direct children.
    auto* page = new QWidget(&dialog);
    auto* edit = new QLineEdit(page);
    edit->setObjectName(QStringLiteral("editInfo_1035"));
    auto* check = new QCheckBox(&dialog);
    check->setObjectName(QStringLiteral("optionFirst_1042"));
    // The decoy's name ends in 1035 but has no underscore, so it carries no ID and must not be
    // returned for 1035.
    auto* decoy = new QLabel(&dialog);
    decoy->setObjectName(QStringLiteral("label1035"));

    EXPECT_EQ(FindControl<QLineEdit>(&dialog, 1035), edit);
    // A base type matches as well, so asking for QWidget still finds the QLineEdit. The check box
    // is found as a QAbstractButton but not as a QPushButton, which it is not.
    EXPECT_EQ(FindControl<QWidget>(&dialog, 1035), edit);
    EXPECT_EQ(FindControl<QAbstractButton>(&dialog, 1042), check);
    EXPECT_EQ(FindControl<QPushButton>(&dialog, 1042), nullptr);  // wrong type
    EXPECT_EQ(FindControl<QWidget>(&dialog, 1036), nullptr);      // no such ID
    // A null root gives null rather than a search.
    EXPECT_EQ(FindControl<QWidget>(nullptr, 1035), nullptr);
}

TEST(DialogTemplateTest, MissingOrBrokenTemplatesFailWithoutAWidget) {
    // The resources are loaded first so that 4242 fails because no template has that ID, not
    // because nothing is loaded.
    ASSERT_TRUE(LoadBuiltResources());
    EXPECT_EQ(DialogTemplate::Create(4242), nullptr);
    QDialog target;
    EXPECT_FALSE(DialogTemplate::Apply(4242, target));
    // A failed Apply leaves the target as it was, with no children added.
    EXPECT_TRUE(target.children().isEmpty());

    // A truncated document, text that is not XML at all, and an empty span each give null.
    EXPECT_EQ(DialogTemplate::CreateFromBytes(Bytes("<ui version=\"4.0\"><widget")), nullptr);
    EXPECT_EQ(DialogTemplate::CreateFromBytes(Bytes("not a template at all")), nullptr);
    EXPECT_EQ(DialogTemplate::CreateFromBytes({}), nullptr);
}

TEST(DialogTemplateTest, CreateBuildsTheTemplateWithItsControlIds) {
    auto widget =
        DialogTemplate::CreateFromBytes(Bytes(kConnectedTemplate), nullptr, GaugeFactory());
    ASSERT_NE(widget, nullptr);
    EXPECT_NE(qobject_cast<QDialog*>(widget.get()), nullptr);
    EXPECT_EQ(widget->windowTitle(), QStringLiteral("Probe title"));
    EXPECT_NE(FindControl<QLineEdit>(widget.get(), 1046), nullptr);
    // The dynamic_cast shows that the control with ID 1050 was built by GaugeFactory, not as some
    // other QWidget.
    EXPECT_NE(dynamic_cast<Gauge*>(FindControl<QWidget>(widget.get(), 1050)), nullptr);
}

TEST(DialogTemplateTest, ApplyBuildsIntoAnExistingDialogAndWiresItsConnections) {
    QDialog dialog;
    // ApplyBytes builds the template into a dialog that already exists. Its geometry and title go
    // onto that dialog, and ok->window() being the dialog shows the controls were placed in it,
    // not in a new window.
    ASSERT_TRUE(DialogTemplate::ApplyBytes(Bytes(kConnectedTemplate), dialog, GaugeFactory()));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Probe title"));
    EXPECT_EQ(dialog.size(), QSize(240, 120));
    auto* ok = FindControl<QPushButton>(&dialog, 1);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->window(), &dialog);

    // The template's own connection reaches the existing dialog.
    RunAfter(0, ok, [ok] { QTest::mouseClick(ok, Qt::LeftButton); });
    // With a delay of 0, RunAfter's click runs once exec's event loop has started. The template's
    // clicked()-to-accept() connection then ends exec with Accepted.
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
}

TEST(DialogTemplateTest, ApplyRefusesARootClassTheTargetIsNot) {
    QWidget plain;  // the template's root is a QDialog
    // The refusal comes before any control is built, since the plain widget is left with no child
    // widgets.
    EXPECT_FALSE(DialogTemplate::ApplyBytes(Bytes(kConnectedTemplate), plain, GaugeFactory()));
    EXPECT_TRUE(plain.findChildren<QWidget*>().isEmpty());
}

TEST(MessageBoxesTest, PreAnsweredBoxesAreRecordedAndAnsweredInOrder) {
    // The answers are handed out in the order given. Each Show is recorded whether or not an
    // answer was left for it.
    ScopedMessageBoxAnswers answers({QMessageBox::Yes, QMessageBox::No});
    EXPECT_EQ(MessageBoxes::Show(nullptr, QStringLiteral("Console"), QStringLiteral("Delete?"),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::Question),
              QMessageBox::Yes);
    EXPECT_EQ(MessageBoxes::Show(nullptr, QStringLiteral("Console"), QStringLiteral("Again?"),
                                 QMessageBox::Yes | QMessageBox::No),
              QMessageBox::No);
    // The third box finds the answers used up and gets NoButton.
    EXPECT_EQ(MessageBoxes::Show(nullptr, {}, QStringLiteral("Out of answers")),
              QMessageBox::NoButton);

    ASSERT_EQ(answers.Shown().size(), 3U);
    EXPECT_EQ(answers.Shown()[0].caption, QStringLiteral("Console"));
    EXPECT_EQ(answers.Shown()[0].text, QStringLiteral("Delete?"));
    EXPECT_EQ(answers.Shown()[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(answers.Shown()[0].icon, QMessageBox::Question);
    // With no buttons argument, Show asks for Ok alone.
    EXPECT_EQ(answers.Shown()[2].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

TEST(MessageBoxesTest, ARealBoxShowsCaptionTextAndIconAndReturnsTheButtonPressed) {
    // This display name is what the box should show as its title, since the caption below is
    // empty.
    QApplication::setApplicationDisplayName(QStringLiteral("Console title"));
    QString seenTitle;
    QString seenText;
    QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
    // The delayed call fires inside the box's own modal loop, where the active modal widget is the
    // box. Clicking No ends that loop.
    RunAfter(0, nullptr, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seenTitle = box->windowTitle();
        seenText = box->text();
        seenIcon = box->icon();
        QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
    });
    const auto answer =
        MessageBoxes::Show(nullptr, {}, QStringLiteral("Keep going?"),
                           QMessageBox::Yes | QMessageBox::No, QMessageBox::Warning);
    EXPECT_EQ(answer, QMessageBox::No);
    // An empty caption shows the application's name.
    EXPECT_EQ(seenTitle, QStringLiteral("Console title"));
    EXPECT_EQ(seenText, QStringLiteral("Keep going?"));
    EXPECT_EQ(seenIcon, QMessageBox::Warning);
}

TEST(MessageBoxesTest, ABoxAskedForFromAnotherThreadIsShownOnTheUiThread) {
    ScopedMessageBoxAnswers answers({QMessageBox::Ok});
    QThread* answeredOn = nullptr;
    // This answerer records the thread it runs on, so the test can tell where a box asked for by
    // the worker was actually handled.
    MessageBoxes::SetAnswerer([&](const MessageBoxes::Request&) {
        answeredOn = QThread::currentThread();
        return QMessageBox::Ok;
    });
    std::atomic<bool> done{false};
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    std::thread worker([&] {
        answer = MessageBoxes::Show(nullptr, QStringLiteral("c"), QStringLiteral("from worker"));
        done = true;
    });
    // The worker's Show waits until the UI thread handles the request. So the main thread spins
    // its event loop with qWaitFor before joining; joining first would leave no loop to run the
    // request.
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 5000));
    worker.join();
    EXPECT_EQ(answer, QMessageBox::Ok);
    EXPECT_EQ(answeredOn, QApplication::instance()->thread());
}

TEST(UiThreadTest, RunsBlockingCallsOnTheUiThreadAndDirectlyWhenAlreadyThere) {
    EXPECT_TRUE(UiThread::IsCurrent());

    bool ranDirectly = false;
    // On the UI thread RunBlocking runs the call in place. That is why ranDirectly is already true
    // with no events processed.
    EXPECT_TRUE(UiThread::RunBlocking([&] { ranDirectly = true; }));
    EXPECT_TRUE(ranDirectly);  // no event loop was needed

    std::atomic<bool> done{false};
    bool workerWasOffUiThread = false;
    QThread* ranOn = nullptr;
    bool seenRightAfterReturn = false;
    std::thread worker([&] {
        workerWasOffUiThread = !UiThread::IsCurrent();
        int value = 0;
        // Off the UI thread the call is handed over, and the worker waits for it. It only runs
        // once the main thread's qWaitFor processes events.
        const bool ran = UiThread::RunBlocking([&] {
            ranOn = QThread::currentThread();
            value = 7;
        });
        // The call has finished when RunBlocking returns.
        seenRightAfterReturn = ran && value == 7;
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 5000));
    worker.join();
    EXPECT_TRUE(workerWasOffUiThread);
    EXPECT_EQ(ranOn, QApplication::instance()->thread());
    EXPECT_TRUE(seenRightAfterReturn);
}

TEST(UiThreadTest, PostedCallsRunLaterOnTheUiThreadFromAnyThread) {
    std::vector<int> order;
    // Post queues the call even when already on the UI thread, so 0 is pushed before 1 runs.
    EXPECT_TRUE(UiThread::Post([&] { order.push_back(1); }));
    order.push_back(0);  // a posted call never runs before Post returns
    // The worker's call is queued after the first one, so it runs third.
    std::thread worker([&] { UiThread::Post([&] { order.push_back(2); }); });
    worker.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return order.size() == 3; }, 5000));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    // An empty function is refused with false.
    EXPECT_FALSE(UiThread::Post({}));
}

TEST(CallRelayTest, ACallStillQueuedWhenTheRelayGoesIsFreedUnrun) {
    const auto held = std::make_shared<int>(0);
    bool ran = false;
    {
        CallRelay relay;
        // While the call is queued, it holds its own copy of the shared pointer, which raises the
        // count to 2.
        relay.Post([held, &ran] { ran = true; });
        EXPECT_EQ(held.use_count(), 2);
    }
    // The relay is destroyed before any event is processed, so processEvents finds the call gone.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    EXPECT_EQ(held.use_count(), 1);  // the call and what it held are gone with the relay
}

// A worker hands over calls it waits for and calls it does not: they run on
// the UI thread in the order handed over, and a worker far ahead of the UI
// thread is held at the backlog instead of piling calls up.
TEST(UiCallGateTest, PostedAndWaitedForCallsRunInOrderAndTheBacklogHoldsThePosterUp) {
    UiCallGate gate;
    std::vector<int> order;  // UI thread only
    std::atomic<int> handedOver{0};
    // Ten more posts than the backlog holds, so the worker must be held before it has handed them
    // all over.
    constexpr int kPosted = static_cast<int>(UiCallGate::kPostBacklog) + 10;
    std::thread worker([&] {
        for (int i = 0; i < kPosted; ++i) {
            // A failed ASSERT here only returns from the worker's lambda.
            ASSERT_TRUE(gate.Post([&order, i] { order.push_back(i); }));
            ++handedOver;
        }
        // Call waits for its result, so the worker finishes only after the UI thread has run every
        // earlier call, and this one last.
        ASSERT_TRUE(gate.Call([&order] { order.push_back(-1); }));
    });
    // The UI thread runs nothing yet: the worker stops at the backlog.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The main thread waits without processing events for the worker to reach the backlog. It then
    // sleeps 50 ms more to show the worker goes no further.
    while (handedOver < static_cast<int>(UiCallGate::kPostBacklog) &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // handedOver counts posts that returned, so exactly kPostBacklog went through and the next
    // Post is the one held.
    EXPECT_EQ(handedOver, static_cast<int>(UiCallGate::kPostBacklog));
    EXPECT_TRUE(order.empty());

    // Processing events here runs the backlog, which frees room and lets the held worker carry on.
    EXPECT_TRUE(QTest::qWaitFor([&] { return order.size() == kPosted + 1; }, 5000));
    worker.join();
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kPosted + 1));
    for (int i = 0; i < kPosted; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
    EXPECT_EQ(order.back(), -1);
}

// Closing the gate releases a poster held at the backlog, and calls that
// never ran are freed unrun with what they held.
TEST(UiCallGateTest, ClosingReleasesAHeldPosterAndFreesUnrunCalls) {
    const auto held = std::make_shared<int>(0);
    bool ran = false;
    std::atomic<bool> refused{false};
    {
        UiCallGate gate;
        std::thread worker([&] {
            // The inclusive bound makes kPostBacklog + 1 posts, one past the backlog. The last one
            // blocks until Close makes it return false.
            for (std::uint64_t i = 0; i <= UiCallGate::kPostBacklog; ++i) {
                if (!gate.Post([held, &ran] { ran = true; })) {
                    refused = true;
                    return;
                }
            }
        });
        // The sleep gives the worker time to reach the held post before Close.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate.Close();
        worker.join();
        EXPECT_TRUE(refused) << "the call past the backlog was taken";
        // Calls queued before Close must not run even when events are processed.
        QCoreApplication::processEvents();
        EXPECT_FALSE(ran);
    }
    // Once the gate is gone, every unrun call has been freed along with its copy of held.
    EXPECT_EQ(held.use_count(), 1);
}

TEST(ResourceIconsTest, IconsComeFromTheLibraryAndMissingOnesAreNull) {
    ASSERT_TRUE(LoadBuiltResources());
    const auto png = Resources().LoadBytes(CONSOLE_RESOURCE_ICON, IDI_APP_LARGE);
    QImage expected;
    // The expected image is decoded straight from the resource's PNG bytes. Both sides are
    // converted to ARGB32, so a difference in pixel format alone does not fail the comparison.
    ASSERT_TRUE(expected.loadFromData(png.data(), static_cast<int>(png.size()), "PNG"));

    const QPixmap large = ResourceIcons::Pixmap(IDI_APP_LARGE);
    ASSERT_FALSE(large.isNull());
    EXPECT_EQ(large.size(), expected.size());
    EXPECT_EQ(large.toImage().convertToFormat(QImage::Format_ARGB32),
              expected.convertToFormat(QImage::Format_ARGB32));
    EXPECT_FALSE(ResourceIcons::Icon(IDI_APP_SMALL).isNull());

    EXPECT_TRUE(ResourceIcons::Pixmap(4242).isNull());
    EXPECT_TRUE(ResourceIcons::Icon(4242).isNull());
    // A sound's bytes are no icon.
    EXPECT_TRUE(ResourceIcons::Icon(IDR_SOUND_ONLINE).isNull());
}

TEST(SoundPlayerTest, PlaysLibrarySoundsFromAnyThreadAndRefusesMissingOnes) {
    ASSERT_TRUE(LoadBuiltResources());
    SoundPlayer player;
    // There is no audio device here: the call still succeeds and returns at once.
    EXPECT_TRUE(player.Play(IDR_SOUND_ONLINE));
    EXPECT_TRUE(player.Play(IDR_SOUND_ONLINE));  // again, while it may still play
    EXPECT_FALSE(player.Play(4242));
    // An existing ID is still refused when its bytes are not a sound.
    EXPECT_FALSE(player.Play(IDI_APP_SMALL));  // an icon ID is no sound

    bool fromWorker = false;
    // Play is called from a worker thread here; as the next comment says, the start is queued to
    // run on the UI thread.
    std::thread worker([&] { fromWorker = player.Play(IDR_SOUND_EXPIRED); });
    worker.join();
    EXPECT_TRUE(fromWorker);
    QTest::qWait(100);  // lets the queued start run on the UI thread
}
