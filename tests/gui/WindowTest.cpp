// The main window on the offscreen platform, with a fake camera and a fake
// upload side: controls, the recording buttons, settings, the tick, start-up,
// close, hiding to the notification area and its fallback.

#include <fcntl.h>
#include <unistd.h>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "AppTitle.h"
#include "GuiTestSupport.h"
#include "LogOutput.h"
#include "Options.h"
#include "UF_Main.h"
#include "app/Session.h"
#include "detect/ChangeDetector.h"
#include "fakes/CoreFakes.h"
#include "fakes/Fakes.h"
#include "fakes/SessionBuilder.h"

using namespace vardeno;
using namespace vardeno::testing;
using fakes::ClearProtector;
using fakes::Pattern;
using gui::TF_Main;

namespace {

// Counts the calls it gets and can be told to fail, so a test can check both that the window
// reached the upload side and what it does with a failure. An empty string means that step
// succeeds. It starts no transfer, so recorded files stay waiting, which the backlog tests rely
// on.
class FakeUpload final : public app::UploadSide {
  public:
    int starts = 0;
    int tests = 0;
    int closeSteps = 0;
    std::string failTestWith;   // the connection test shows this in the error box
    std::string failCloseWith;  // the close step throws this
    void Start() override { ++starts; }
    // Uses the window only through the ConnectionTestView interface: it has the settings applied
    // first, then reports through exactly one of the two outputs, the error box or the file text.
    void ConnectionTest(app::ConnectionTestView& window) override {
        ++tests;
        window.ApplySettings();
        if (!failTestWith.empty()) {
            window.ShowErrorBox(failTestWith);
        } else {
            window.SetFtpFileText("file tranfered : datas.ini ...");
        }
    }
    // The call is counted before the throw, so closeSteps includes failed attempts. A test can
    // clear failCloseWith and close the same window again.
    void CloseStep() override {
        ++closeSteps;
        if (!failCloseWith.empty()) {
            throw std::runtime_error(failCloseWith);
        }
    }
};

// The tests' tray tips must not depend on the machine's disk.
std::optional<app::DiskSpace> PlentyOfSpace(const std::string&) {
    // Reports 1 TiB free of 2 TiB. The shifts are done in std::uintmax_t because shifting a plain
    // 32-bit int by 40 would be undefined.
    return app::DiskSpace{.available = std::uintmax_t{1} << 40,
                          .capacity = std::uintmax_t{1} << 41};
}

// Everything one window needs, built fresh for each test.
struct Rig {
    // The session gets its settings directory with a trailing slash, so the tests find its file at
    // dir/datas.ini. The window's tray callback captures this, so a Rig must stay at the address
    // where it was built.
    explicit Rig(const QString& dir, bool tray = false) : trayAvailable(tray) {
        session = std::make_unique<app::Session>(
            fakes::SessionBuilder(dir.toStdString() + "/", source, ticks, wall, protector)
                .upload(upload)
                .freeSpace(PlentyOfSpace)
                .namedInTheTick()
                .build());
        window = std::make_unique<TF_Main>(
            TF_Main::Parts{.session = *session,
                           .texts = texts,
                           .title = QStringLiteral("Vardeno"),
                           .trayAvailable = [this] { return trayAvailable; }});
    }
    // Runs activation directly, without showing the window. A test that calls show() instead gets
    // its activation from the show, and has to stop the timer itself if it wants no ticks of its
    // own accord.
    void activate() {
        window->FormActivate();
        window->TMR_Refresh_IMG->stop();  // the tests tick by hand
    }
    void tick() { window->TMR_Refresh_IMGTimer(); }

    // Read afresh each time the window calls its trayAvailable callback. A test can therefore flip
    // it while the window lives and then call checkTray(), or wait for the periodic check.
    bool trayAvailable;
    fakes::FakeFrameSource source;
    FakeUpload upload;
    program::TextPost texts;
    // Time stands still by default: with no step set, a tick measures 0 ms. Setting step, or
    // calling advance(), is how a test makes time pass.
    fakes::FakeTickClock ticks{100000};
    fakes::FakeWallClock wall;
    ClearProtector protector;
    std::unique_ptr<app::Session> session;
    std::unique_ptr<TF_Main> window;
};

// Gives one comparable string for controls of different kinds, so a single data table can describe
// them. A progress bar gives its value as digits, for example "0". A kind not handled here, such
// as a combo box, gives an empty string, which equals the {} used in the table.
QString TextOf(QObject* object) {
    if (auto* box = qobject_cast<QGroupBox*>(object)) {
        return box->title();
    }
    if (auto* label = qobject_cast<QLabel*>(object)) {
        return label->text();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(object)) {
        return button->text();
    }
    if (auto* edit = qobject_cast<QLineEdit*>(object)) {
        return edit->text();
    }
    if (auto* folder = qobject_cast<gui::FolderEdit*>(object)) {
        return folder->text();
    }
    if (auto* bar = qobject_cast<QProgressBar*>(object)) {
        return QString::number(bar->value());
    }
    return {};
}

// Lists the choices of a combo box or of a radio group. A group box without radio buttons gives an
// empty list, so plain frames such as GBX_Param need no items in their row.
QStringList ItemsOf(QObject* object) {
    QStringList items;
    if (auto* list = qobject_cast<QComboBox*>(object)) {
        for (int i = 0; i < list->count(); ++i) {
            items << list->itemText(i);
        }
    } else if (auto* box = qobject_cast<QGroupBox*>(object)) {
        // Looks only at direct children, so radio buttons of a group nested inside this one would
        // not be counted as its own.
        for (auto* item : box->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly)) {
            items << item->text();
        }
    }
    return items;
}

}  // namespace

// Qt Test runs the private slots one after another on a single object, and a slot ending in _data
// supplies the rows of the slot with the same name. All of them share dir_, so a settings file or
// waiting uploads left by one test are there for the next. A test that depends on the content
// writes its own settings first or uses a fresh directory.
class WindowTest : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test calls this before each test function and each data row. If the check fails, that
    // test is not run.
    void init() { QVERIFY(dir_.isValid()); }

    void controls_data();
    void controls();
    void windowAndStatusBar();
    void captionsFit();
    void theRowOfStarsIsCutWithoutAnEllipsis();
    void recordingButtons();
    void aModeSetFromOutsideShowsOnTheButtons();
    void fileNameEditFollowsItsCheckBox();
    void folderChooserStartsAtTheEditsFolder();
    void passwordShowsStars();
    void enterMovesFocusAndLeavingAnEditAppliesIt();
    void numericEditsHoldWhatTheirSettingCan_data();
    void numericEditsHoldWhatTheirSettingCan();
    void tickPaintsTheIndicators();
    void previewIsPaintedOpaque();
    void noCameraIsShownInThePreview();
    void recordAtLaunchFromTheSettingsFile();
    void activationRunsOnceOnFirstShow();
    void closeSequenceSavesTheSettings();
    void closeKeepsTheStorageLimitsAsLoaded();
    void closeKeepsTheWebSettingsAsLoaded();
    void trayMenuOpensTheLiveViewOnceItServes();
    void closeKeepsTheEventsSettingsAsLoaded();
    void closeSaysTheFilesStillWaitingForUpload();
    void closeKeepsEveryKeyAsLoaded();
    void closeBeforeActivationKeepsTheFile();
    void failedCloseStepKeepsTheWindowOpen();
    void settingsThatCannotBeSavedAreSaidAndTheWindowCloses();
    void connectionTestResultAndErrorBox();
    void ftpStatusFromAnotherThread();
    void trayAndItsFallback();
    void trayShowsTheHealth();
    void housekeepingShowsInTheStatusTheTipAndTheLog();
    void minimisedLaunchMode();
    void resizeMovesOnlyTheBackgroundAndStatusBar();
    void titleFromTheProgramName_data();
    void titleFromTheProgramName();
    void options_data();
    void options();
    void journalPrefixesOnlyOnJournaldsStream();

  private:
    // Created once for the whole run and deleted together with the test object, not between tests.
    QTemporaryDir dir_;
};

// Each row name is also the object name that controls() looks up, so renaming a widget means
// renaming its row. Positions are relative to the widget's parent: EDT_Seuil_Detect at (204, 19)
// is measured from the corner of GBX_Param, not of the window.
void WindowTest::controls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<bool>("enabled");

    // Exists to fill the items argument in rows that need to reach the last one, enabled.
    const QStringList none;
    auto row = [&](const char* name, QRect geometry, const QString& text,
                   const QStringList& items = {}, bool enabled = true) {
        QTest::newRow(name) << QString::fromLatin1(name) << geometry << text << items << enabled;
    };
    row("IMG_WebCam", {3, 5, 280, 210}, {});
    row("BTN_Start_Stop_Rec", {3, 218, 223, 31}, "Start/Stop recording");
    row("BTN_Start_Stop_Rec_Detect", {3, 251, 223, 31}, "Start/Stop recording after detection");
    row("PNL_Rec", {230, 221, 53, 58}, "REC");
    row("PNL_Before", {3, 284, 280, 69}, {});
    row("PNL_Status", {1, 1, 278, 17}, "Recording status ...");
    row("LBL_Detect", {5, 23, 72, 16}, "Detection [%] :");
    row("PGB_Coef_Correl", {95, 22, 182, 20}, "0");
    row("LBL_File", {5, 46, 85, 13}, "Saving file name :");
    row("PNL_Nom_File", {95, 44, 182, 20}, "no jpg");
    row("PNL_FTP_Status_Main", {3, 359, 280, 61}, {});
    row("PNL_FTP_Status", {1, 1, 278, 17}, "FTP status ...");
    row("LBL_FTP_Status", {5, 24, 272, 15}, "no status available ...");
    row("LBL_FTP_File", {5, 39, 272, 15}, QString(67, '*'));
    row("RGP_Mode_Start", {292, 2, 263, 58}, "Launch mode",
        {"Normal mode launch", "Minimized mode launch"});
    // The order of the items is the meaning of the stored number:
    // recordAtLaunchFromTheSettingsFile() writes RGP_Rec_Launch=1 and expects recording at once,
    // then 2 and expects detection to be armed.
    row("RGP_Rec_Launch", {292, 66, 263, 81}, "Record at launch",
        {"no record at launch", "start record immediatly", "start record after detection"});
    row("GBX_Param", {292, 153, 263, 144}, "Parameters");
    row("EDT_Seuil_Detect", {204, 19, 49, 21}, "0");
    row("EDT_Timer_Refresh", {204, 43, 49, 21}, "0");
    row("EDT_Delay_Avant_Rec", {204, 67, 49, 21}, "0");
    row("EDT_Delay_Apres_Rec", {204, 91, 49, 21}, "0");
    // The settings file stores the index into this list, so reordering it would change what
    // existing files mean. Index 3 is "80x60", and index 4, used by several tests below, is
    // "40x30".
    row("CBX_JPEG_Size", {184, 115, 69, 21}, {},
        {"640x480", "320x240", "160x120", "80x60", "40x30"});
    row("RDG_Destination_Folder", {292, 303, 263, 95}, "Destination folder");
    row("DED_Dest_Folder", {13, 17, 240, 21}, {});
    row("CKB_Use_Same_File_Name", {13, 44, 247, 17}, "Save to unique file name");
    // The label and the edit below start disabled because their check box starts unchecked;
    // fileNameEditFollowsItsCheckBox() covers the change.
    row("LBL_File_Name", {13, 69, 56, 15}, "File name : ", none, false);
    row("EDT_File_Name", {104, 66, 148, 21}, "Img_", none, false);
    row("GBX_FTP_Connection", {292, 404, 263, 120}, "FTP connection");
    row("CKB_Use_FTP", {5, 19, 150, 17}, "Send files to FTP server");
    row("BTN_FTP_Test", {161, 17, 91, 22}, "Test connection..");
    row("EDT_FTP_Server_Name", {144, 45, 108, 21}, {});
    row("EDT_FTP_Login", {144, 68, 108, 21}, {});
    row("EDT_FTP_Password", {144, 91, 108, 21}, {});
    // Sits inside panel 2 of the status bar, which is 20 by 19 pixels. At (1, 1) with a size of 18
    // by 17 it leaves a border of one pixel on every side.
    row("PNL_Status_Detect", {1, 1, 18, 17}, {});
    // Labels that size themselves: only their place is given.
    row("LBL_Seuil_Detect", {13, 24, -1, -1}, "Detection threshold [%]");
    row("LBL_Timer_Refresh", {13, 47, -1, -1}, "Sampling time [ms]");
    row("LBL_Delay_Avant_Rec", {13, 72, -1, -1}, "Delay before start recording [s]");
    row("LBL_Delay_Apres_Rec", {13, 94, -1, -1}, "Delay before stop recording [s]");
    row("LBL_JPG_Size", {13, 118, -1, -1}, "JPEG size");
    row("LBL_FTP_Server_Name", {13, 48, -1, -1}, "FTP Server Name :");
    row("LBL_FTP_Login", {13, 70, -1, -1}, "User Name :");
    row("LBL_FTP_Password", {13, 94, -1, -1}, "Password :");
}

// Builds a new window for each row and does not activate it, so the values compared are the design
// values and not those of a settings file.
void WindowTest::controls() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(QStringList, items);
    QFETCH(bool, enabled);

    Rig rig(dir_.path());
    // findChild searches the whole tree below the window, so a row need not say which panel or
    // group holds the control.
    auto* widget = rig.window->findChild<QWidget*>(name);
    QVERIFY2(widget != nullptr, qPrintable(name));
    // A negative width marks a label that takes its size from its font. Its size depends on the
    // machine, so only its position is compared.
    if (geometry.width() < 0) {
        QCOMPARE(widget->pos(), geometry.topLeft());
    } else {
        QCOMPARE(widget->geometry(), geometry);
    }
    QCOMPARE(TextOf(widget), text);
    QCOMPARE(ItemsOf(widget), items);
    QCOMPARE(widget->isEnabled(), enabled);
}

void WindowTest::windowAndStatusBar() {
    Rig rig(dir_.path());
    TF_Main& w = *rig.window;
    QCOMPARE(w.objectName(), QString("F_Main"));
    QCOMPARE(w.windowTitle(), QString("Vardeno"));
    QCOMPARE(w.size(), QSize(564, 550));

    // Initial states: nothing selected until activation, lights as designed.
    QCOMPARE(w.RGP_Mode_Start->findChildren<QRadioButton*>().size(), 2);
    // The launch mode and record groups get their selection from the settings, so a checked button
    // here would mean that something was loaded before activation.
    for (auto* item : w.findChildren<QRadioButton*>()) {
        QVERIFY(!item->isChecked());
    }
    QCOMPARE(w.CBX_JPEG_Size->currentIndex(), -1);
    QVERIFY(!w.CBX_JPEG_Size->isEditable());
    QCOMPARE(w.CBX_JPEG_Size->maxVisibleItems(), 5);
    QVERIFY(!w.CKB_Use_FTP->isChecked());
    QVERIFY(!w.CKB_Use_Same_File_Name->isChecked());
    QVERIFY(w.BTN_Start_Stop_Rec->isCheckable() && !w.BTN_Start_Stop_Rec->isChecked());
    QVERIFY(w.BTN_Start_Stop_Rec_Detect->isCheckable() &&
            !w.BTN_Start_Stop_Rec_Detect->isChecked());
    QCOMPARE(w.PNL_Rec->colour(), detect::kBlack);
    QCOMPARE(w.PNL_Status_Detect->colour(), detect::kRed);
    QCOMPARE(w.PNL_Status->colour(), 0xC08000u);
    QVERIFY(w.PNL_Rec->font().bold());
    QVERIFY(w.RGP_Mode_Start->font().bold());
    // Qt hands a parent's font down to its children, so the radio buttons stay regular only if
    // they are given a font of their own. Without that they would turn bold with the group title.
    QVERIFY(!w.RGP_Mode_Start->findChildren<QRadioButton*>().first()->font().bold());
    QVERIFY(w.IMG_WebCam->image().isNull());
    // isHidden() is used because the window itself has not been shown. isVisible() would be false
    // for every control at this point and would prove nothing about these two.
    QVERIFY(w.IMG_New->isHidden() && w.IMG_Old->isHidden());

    // 100 ms is the design value. Activation replaces it with the interval from the settings,
    // which is 200 by default.
    QCOMPARE(w.TMR_Refresh_IMG->interval(), 100);
    QVERIFY(!w.TMR_Refresh_IMG->isActive());
    QStringList menu;
    for (QAction* action : w.PPM_Appli->actions()) {
        // A separator has neither a name nor a text, so it turns up in the list as a bare "=".
        menu << action->objectName() + "=" + action->text();
    }
    // The camera, the recordings and the log first, then the menu's own three items.
    QCOMPARE(menu, QStringList({"MNI_Camera=Camera", "MNI_Open_Recordings=Open recordings folder",
                                "MNI_Show_Log=Show log...", "=", "MNI_Minimize=Minimize",
                                "MNI_Restore=Restore", "MNI_Exit=Exit"}));

    // The bar is 19 pixels high at the bottom of a window 550 high, so it starts at 550 - 19 =
    // 531.
    QCOMPARE(w.STB_Main->geometry(), QRect(0, 531, 564, 19));
    QCOMPARE(w.STB_Main->panel(0)->text(), QString(" Processing time : 0ms"));
    QCOMPARE(w.STB_Main->panel(0)->width(), 130);
    QCOMPARE(w.STB_Main->panel(1)->text(), QString(" Detection :"));
    // The panels are 3 pixels apart: the first ends at 130, so the second starts at 133, and 133 +
    // 60 + 3 = 196 is where the third starts.
    QCOMPARE(w.STB_Main->panel(1)->geometry(), QRect(133, 0, 60, 19));
    QCOMPARE(w.STB_Main->panel(2)->geometry(), QRect(196, 0, 20, 19));
    QCOMPARE(w.PNL_Status_Detect->parentWidget(), w.STB_Main->panel(2));
    QVERIFY(w.STB_Main->panel(3)->text().contains("Vardeno"));
    // Only the form of the version is checked, three numbers separated by dots, so a new release
    // does not break the test.
    QVERIFY(w.STB_Main->panel(3)->text().contains(QRegularExpression(R"(\d+\.\d+\.\d+)")));

    QVERIFY(w.LBL_Home_Page->openExternalLinks());
    QVERIFY(w.LBL_Home_Page->text().contains("href=\"http"));
    QCOMPARE(w.LBL_Home_Page->geometry(), QRect(65, 431, 137, 18));
}

void WindowTest::theRowOfStarsIsCutWithoutAnEllipsis() {
    Rig rig(dir_.path());
    gui::FixedLabel* shown = rig.window->LBL_FTP_File;
    QCOMPARE(shown->text(), QString(67, '*'));
    // The label sets its tool tip when it had to shorten the text, so an empty tip is the sign
    // that no ellipsis was used.
    QVERIFY(shown->toolTip().isEmpty());
    // The same text elided, as a file name would be, ends with an ellipsis: the stars differ.
    gui::FixedLabel elided(QString(), shown->parentWidget());
    // Same parent, geometry and text as the label under test, so a difference between the two
    // pictures comes from the way the text is cut.
    elided.setGeometry(shown->geometry());
    elided.setFixedText(shown->text());
    QVERIFY(!elided.toolTip().isEmpty());
    QVERIFY(shown->grab().toImage() != elided.grab().toImage());
    // A file name afterwards is elided again where it does not fit.
    shown->setFixedText(QString(80, 'x'));
    QVERIFY(!shown->toolTip().isEmpty());
}

void WindowTest::captionsFit() {
    // Tahoma is missing here and its stand-in is wider: every caption must still
    // fit the control it is given.
    Rig rig(dir_.path());
    // Misfits are collected and reported together at the end, so one run names each caption that
    // needs attention instead of stopping at the first.
    QStringList clipped;
    for (auto* label : rig.window->findChildren<QLabel*>()) {
        // Rich text is skipped because measuring it would count the markup as visible characters.
        // The home page link is such a label, so its visible words are measured separately further
        // down.
        if (label->text().isEmpty() || label->objectName() == "LBL_FTP_File" ||
            label->textFormat() == Qt::RichText || label->text().startsWith('<')) {
            continue;  // the row of stars is a placeholder, elided by design
        }
        // The frame and the margin take their width on both sides of the text, so each counts
        // twice.
        const int needed = label->fontMetrics().horizontalAdvance(label->text()) +
                           2 * label->frameWidth() + 2 * label->margin();
        // The font's line height may exceed the label by up to two pixels before it counts as
        // clipped; the width gets no such allowance.
        if (needed > label->width() || label->fontMetrics().height() > label->height() + 2) {
            clipped
                << QString("%1 (%2 > %3)").arg(label->objectName()).arg(needed).arg(label->width());
        }
    }
    for (auto* button : rig.window->findChildren<QAbstractButton*>()) {
        if (button->text().isEmpty()) {
            continue;
        }
        int needed = button->fontMetrics().horizontalAdvance(button->text());
        // A check box or radio button draws its indicator and a gap before the text, and both
        // widths come from the current style. A push button needs room for its frame and, if it
        // has one, its icon.
        if (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button)) {
            needed += button->style()->pixelMetric(QStyle::PM_IndicatorWidth) +
                      button->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
        } else {
            needed += 6;  // the frame and a little air
            if (!button->icon().isNull()) {
                needed += button->iconSize().width() + 4;
            }
        }
        if (needed > button->width()) {
            clipped << QString("%1 (%2 > %3)")
                           .arg(button->objectName())
                           .arg(needed)
                           .arg(button->width());
        }
    }
    const QFontMetrics link(rig.window->LBL_Home_Page->font());
    if (link.horizontalAdvance("Vardeno home page") > rig.window->LBL_Home_Page->width()) {
        clipped << "LBL_Home_Page";
    }
    for (auto* box : rig.window->findChildren<QGroupBox*>()) {
        // The 16 pixels leave room for the inset of the title within the group's frame.
        if (box->fontMetrics().horizontalAdvance(box->title()) + 16 > box->width()) {
            clipped << box->objectName();
        }
    }
    // Labels that size themselves must end before the edits to their right.
    for (auto* edit : rig.window->GBX_Param->findChildren<QLineEdit*>()) {
        for (auto* label : rig.window->GBX_Param->findChildren<QLabel*>()) {
            // These labels are as wide as their text, so comparing the text with the label's width
            // could not show a problem. What can go wrong is that a wide font pushes a label into
            // an edit beside it.
            if (label->geometry().intersects(edit->geometry())) {
                clipped << label->objectName() + " runs into " + edit->objectName();
            }
        }
    }
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(", ")));
}

// Walks through the transitions of two buttons that exclude each other but may both be up. The
// connection test button is enabled only while both are up.
void WindowTest::recordingButtons() {
    Rig rig(dir_.path());
    rig.activate();
    TF_Main& w = *rig.window;
    // Watches clicked and not toggled. Setting a button's state from code emits toggled but not
    // clicked, so the counts show whether a button went up because it was clicked or because the
    // window raised it.
    QSignalSpy recClicks(w.BTN_Start_Stop_Rec, &QAbstractButton::clicked);
    QSignalSpy detectClicks(w.BTN_Start_Stop_Rec_Detect, &QAbstractButton::clicked);
    // A reference and not a copy, so each check below reads the state as the latest click left it.
    auto& s = rig.session->state();

    w.BTN_Start_Stop_Rec->click();  // down
    QVERIFY(w.BTN_Start_Stop_Rec->isChecked() && !w.BTN_Start_Stop_Rec_Detect->isChecked());
    QVERIFY(s.Rec_Continuous && !s.Detect_Armed);
    QVERIFY(!w.BTN_FTP_Test->isEnabled());

    w.BTN_Start_Stop_Rec_Detect->click();  // switch: the other goes up without its handler
    QVERIFY(!w.BTN_Start_Stop_Rec->isChecked() && w.BTN_Start_Stop_Rec_Detect->isChecked());
    QVERIFY(!s.Rec_Continuous && s.Detect_Armed);
    // Still one click, although this button has now gone down and up: the second change was made
    // by the window when the other button was pressed.
    QCOMPARE(recClicks.size(), 1);
    QCOMPARE(detectClicks.size(), 1);
    QVERIFY(!w.BTN_FTP_Test->isEnabled());

    w.BTN_Start_Stop_Rec->click();  // and back
    QVERIFY(w.BTN_Start_Stop_Rec->isChecked() && !w.BTN_Start_Stop_Rec_Detect->isChecked());
    QVERIFY(s.Rec_Continuous && !s.Detect_Armed);

    w.BTN_Start_Stop_Rec->click();  // up: both up
    QVERIFY(!w.BTN_Start_Stop_Rec->isChecked() && !w.BTN_Start_Stop_Rec_Detect->isChecked());
    // Turning the mode off must also end a recording that motion had started, so Rec_Motion is
    // checked with the other two.
    QVERIFY(!s.Rec_Continuous && !s.Detect_Armed && !s.Rec_Motion);
    QVERIFY(w.BTN_FTP_Test->isEnabled());

    w.BTN_Start_Stop_Rec_Detect->click();
    w.BTN_Start_Stop_Rec_Detect->click();  // the detection button alone, down and up
    QVERIFY(!w.BTN_Start_Stop_Rec->isChecked() && !w.BTN_Start_Stop_Rec_Detect->isChecked());
    QVERIFY(!s.Detect_Armed);
    QVERIFY(w.BTN_FTP_Test->isEnabled());
}

// The session's mode can change without a click. The buttons are compared after a tick, because
// the tick is what brings them in line with the session's state.
void WindowTest::aModeSetFromOutsideShowsOnTheButtons() {
    Rig rig(dir_.path());
    rig.activate();
    TF_Main& w = *rig.window;
    rig.source.push(fakes::SolidFrame(64, 48, 0x404040));
    rig.session->SetRecordMode(app::RecordMode::Continuous);
    rig.tick();
    QVERIFY(w.BTN_Start_Stop_Rec->isChecked() && !w.BTN_Start_Stop_Rec_Detect->isChecked());
    rig.session->SetRecordMode(app::RecordMode::Motion);
    rig.tick();
    QVERIFY(!w.BTN_Start_Stop_Rec->isChecked() && w.BTN_Start_Stop_Rec_Detect->isChecked());
    QVERIFY(!w.BTN_FTP_Test->isEnabled());
    rig.session->SetRecordMode(app::RecordMode::Off);
    rig.tick();
    QVERIFY(!w.BTN_Start_Stop_Rec->isChecked() && !w.BTN_Start_Stop_Rec_Detect->isChecked());
    QVERIFY(w.BTN_FTP_Test->isEnabled());
    w.BTN_Start_Stop_Rec_Detect->click();  // and the buttons still work as before
    QVERIFY(rig.session->state().Detect_Armed);
}

void WindowTest::fileNameEditFollowsItsCheckBox() {
    Rig rig(dir_.path());
    rig.activate();
    TF_Main& w = *rig.window;
    QVERIFY(!w.EDT_File_Name->isEnabled() && !w.LBL_File_Name->isEnabled());
    w.CKB_Use_Same_File_Name->click();
    QVERIFY(w.EDT_File_Name->isEnabled() && w.LBL_File_Name->isEnabled());
    // The session's state is checked along with the widgets, since the click has to change both.
    QVERIFY(rig.session->state().sameFileName());
    w.CKB_Use_Same_File_Name->click();
    QVERIFY(!w.EDT_File_Name->isEnabled() && !w.LBL_File_Name->isEnabled());
    QVERIFY(!rig.session->state().sameFileName());

    w.CKB_Use_FTP->click();  // a check box reaches the state at once
    QVERIFY(rig.session->state().usesFtp());
}

void WindowTest::folderChooserStartsAtTheEditsFolder() {
    Rig rig(dir_.path());
    gui::FolderEdit& edit = *rig.window->DED_Dest_Folder;
    edit.setText("/srv/cam");
    QString started;
    // Replaces the folder dialog with a function, so the test can see the starting folder and give
    // the answer without a dialog that waits for a user.
    edit.setChooser([&](QWidget*, const QString& start) {
        started = start;
        return QString("/srv/other");
    });
    QCOMPARE(edit.button()->width(), 18);
    edit.button()->click();
    QCOMPARE(started, QString("/srv/cam"));
    QCOMPARE(edit.text(), QString("/srv/other"));
    // An empty result stands for a cancelled dialog and must leave the folder already in the edit
    // untouched.
    edit.setChooser([](QWidget*, const QString&) { return QString(); });  // cancelled
    edit.button()->click();
    QCOMPARE(edit.text(), QString("/srv/other"));
}

void WindowTest::passwordShowsStars() {
    Rig rig(dir_.path());
    rig.window->EDT_FTP_Password->setText("s3cret");
    QCOMPARE(rig.window->EDT_FTP_Password->echoMode(), QLineEdit::Password);
    QCOMPARE(rig.window->EDT_FTP_Password->displayText(), QString("******"));
    // The mask affects only what is displayed. The value handed on for saving is the text that was
    // typed.
    QCOMPARE(rig.window->readControls().EDT_FTP_Password, std::string("s3cret"));
}

// Checks real keyboard focus, so the window must be exposed and active before a key is sent.
void WindowTest::enterMovesFocusAndLeavingAnEditAppliesIt() {
    Rig rig(dir_.path());
    TF_Main& w = *rig.window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTRY_VERIFY(w.activationDone());
    // The window was activated by being shown, not through Rig::activate(), so the timer is
    // running and has to be stopped here.
    w.TMR_Refresh_IMG->stop();
    QApplication::setActiveWindow(&w);

    w.EDT_Timer_Refresh->setFocus();
    QTRY_VERIFY(w.EDT_Timer_Refresh->hasFocus());
    // With the loaded value selected, the typed keys replace it. Otherwise the digits would be
    // added to it.
    w.EDT_Timer_Refresh->selectAll();
    QTest::keyClicks(w.EDT_Timer_Refresh, "75");
    QCOMPARE(w.EDT_Timer_Refresh->text(), QString("75"));
    // Return moves the focus to the next edit, and losing the focus is what applies the value. The
    // checks after it therefore cover both: the new focus widget, then the state and the timer
    // interval.
    QTest::keyClick(w.EDT_Timer_Refresh, Qt::Key_Return);
    QTRY_VERIFY(!w.EDT_Timer_Refresh->hasFocus());
    QCOMPARE(QApplication::focusWidget(), w.EDT_Delay_Avant_Rec);
    QCOMPARE(rig.session->state().Sample_Interval_Ms, 75);
    QCOMPARE(w.TMR_Refresh_IMG->interval(), 75);

    // Text edits move on too.
    w.EDT_FTP_Server_Name->setFocus();
    QTRY_VERIFY(w.EDT_FTP_Server_Name->hasFocus());
    // Qt::Key_Enter is the key on the numeric pad, while Qt::Key_Return above is the main one.
    // Both must move on.
    QTest::keyClick(w.EDT_FTP_Server_Name, Qt::Key_Enter);
    QTRY_COMPARE(QApplication::focusWidget(), w.EDT_FTP_Login);
    w.hide();
}

// Each row follows one input through two stages: what the edit shows after the keys, and what it
// shows after the focus has left it. The two differ where a text is allowed while typing but is
// not a usable value.
void WindowTest::numericEditsHoldWhatTheirSettingCan_data() {
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");    // as typed, the validator refusing keys
    QTest::addColumn<QString>("applied");  // once the edit is left
    // The delays hold seconds whose milliseconds the tick count can measure.
    QTest::newRow("delay of ten digits") << "EDT_Delay_Avant_Rec"
                                         << "9999999999"
                                         << "999999"
                                         << "999999";
    // 4294967 s is 4294967000 ms, which still fits into an unsigned 32-bit count with its maximum
    // of 4294967295.
    QTest::newRow("longest delay") << "EDT_Delay_Apres_Rec"
                                   << "4294967"
                                   << "4294967"
                                   << "4294967";
    // 4294968 s would be 4294968000 ms, just above that maximum. The last key is refused and the
    // six digits typed before it stay.
    QTest::newRow("one second more") << "EDT_Delay_Apres_Rec"
                                     << "4294968"
                                     << "429496"
                                     << "429496";
    // A negative delay is neither refused nor rewritten: the edit, the state (-5000 ms) and the
    // file keep it.
    QTest::newRow("negative delay is none") << "EDT_Delay_Avant_Rec"
                                            << "-5"
                                            << "-5"
                                            << "-5";
    // The others hold a signed 32-bit number.
    QTest::newRow("threshold at the top") << "EDT_Seuil_Detect"
                                          << "2147483647"
                                          << "2147483647"
                                          << "2147483647";
    // One more than the largest signed 32-bit number. The final 8 is refused, which leaves the
    // first nine digits.
    QTest::newRow("threshold above it") << "EDT_Seuil_Detect"
                                        << "2147483648"
                                        << "214748364"
                                        << "214748364";
    // A percentage far above 100 is accepted as it stands; the edit limits only what the number
    // type can hold.
    QTest::newRow("threshold above 200") << "EDT_Seuil_Detect"
                                         << "250"
                                         << "250"
                                         << "250";
    // The smallest signed 32-bit number may be typed, but the interval has a lower limit of 50 ms,
    // so leaving the edit turns it into 50.
    QTest::newRow("lowest interval") << "EDT_Timer_Refresh"
                                     << "-2147483648"
                                     << "-2147483648"
                                     << "50";
    QTest::newRow("interval below 50 applies as 50") << "EDT_Timer_Refresh"
                                                     << "10"
                                                     << "10"
                                                     << "50";
    // Leading blanks and a plus sign are accepted while typing, and the edit is rewritten as the
    // plain number once it is left.
    QTest::newRow("sign and blanks") << "EDT_Timer_Refresh"
                                     << " +300"
                                     << " +300"
                                     << "300";
    // A minus sign must be allowed on its own because digits may follow it. If none do, leaving
    // the edit turns it into 0.
    QTest::newRow("a lone sign is 0") << "EDT_Seuil_Detect"
                                      << "-"
                                      << "-"
                                      << "0";
    // Only the refused key is dropped; the 2 typed after it is still taken.
    QTest::newRow("letters are refused") << "EDT_Seuil_Detect"
                                         << "1x2"
                                         << "12"
                                         << "12";
}

void WindowTest::numericEditsHoldWhatTheirSettingCan() {
    QFETCH(QString, edit);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QString, applied);
    Rig rig(dir_.path());
    TF_Main& w = *rig.window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTRY_VERIFY(w.activationDone());
    w.TMR_Refresh_IMG->stop();
    QApplication::setActiveWindow(&w);

    auto* line = w.findChild<QLineEdit*>(edit);
    QVERIFY(line != nullptr);
    line->setFocus();
    QTRY_VERIFY(line->hasFocus());
    // The edit holds the loaded value after activation. It is emptied so that the validator judges
    // only the typed keys.
    line->clear();
    // The keys are sent one at a time, as a user would send them, so the validator decides on
    // each. setText() would bypass it.
    QTest::keyClicks(line, typed);
    QCOMPARE(line->text(), shown);
    QTest::keyClick(line, Qt::Key_Return);
    QTRY_VERIFY(!line->hasFocus());
    QCOMPARE(line->text(), applied);

    // What the edit shows is what the recorder uses and what the close saves.
    const app::RecorderState& s = rig.session->state();
    // 64 bits are needed because the longest delay in milliseconds, 4294967000, does not fit into
    // an int.
    const qint64 value = applied.toLongLong();
    if (edit == "EDT_Delay_Avant_Rec") {
        QCOMPARE(s.Delay_Before_Ms, value * 1000);
    } else if (edit == "EDT_Delay_Apres_Rec") {
        QCOMPARE(s.Delay_After_Ms, value * 1000);
    } else if (edit == "EDT_Timer_Refresh") {
        QCOMPARE(static_cast<qint64>(s.Sample_Interval_Ms), value);
    } else {
        QCOMPARE(static_cast<qint64>(s.Threshold_Percent), value);
    }
    QVERIFY(w.close());
    const std::string saved = ReadFile(dir_.filePath("datas.ini"));
    // The line end is part of the searched text, so the whole value has to match:
    // "EDT_Timer_Refresh=50" must not be found inside "EDT_Timer_Refresh=500".
    QVERIFY2(
        saved.find(edit.toStdString() + "=" + applied.toStdString() + "\n") != std::string::npos,
        saved.c_str());
}

// Follows the lights through a fixed sequence of frames. Each step depends on the previous frame
// and on the previous colour of the REC light, so the steps cannot be reordered.
void WindowTest::tickPaintsTheIndicators() {
    // The threshold of 5 is what the second frame's change has to exceed for the detection light
    // to turn green.
    WriteSettings(dir_.path(), "EDT_Seuil_Detect=5\nCBX_JPEG_Size=4\n",
                  "DED_Dest_Folder=" + dir_.filePath("rec").toStdString() + "\n");
    Rig rig(dir_.path());
    rig.activate();
    TF_Main& w = *rig.window;

    rig.source.push(Pattern(1));
    rig.tick();  // first frame: nothing to compare, the light stays red
    QCOMPARE(w.PNL_Status_Detect->colour(), detect::kRed);
    QCOMPARE(w.PNL_Rec->colour(), detect::kRed);
    QCOMPARE(w.STB_Main->panel(0)->text(), QString(" Processing time : 0ms"));
    // The preview shows the frame's own pixels.
    QVERIFY(w.IMG_WebCam->frame().sharesPixelsWith(rig.session->state().IMG_WebCam));
    // The image points at the frame's own pixel memory, so painting makes no copy. It also means
    // the frame has to stay alive as long as the image does, which is why the widget keeps one.
    QCOMPARE(w.IMG_WebCam->image().constBits(),
             reinterpret_cast<const uchar*>(rig.session->state().IMG_WebCam.pixels().data()));
    QCOMPARE(w.IMG_WebCam->image().pixelColor(1, 0).rgb(),
             gui::PackedColour(rig.session->state().IMG_WebCam.at(1, 0)).rgb());

    // A different pattern from the first frame, so the comparison now finds a change.
    rig.source.push(Pattern(7));
    rig.ticks.step = 3;  // each tick now takes time
    rig.tick();
    QCOMPARE(w.PNL_Status_Detect->colour(), detect::kGreen);
    QVERIFY(w.PGB_Coef_Correl->value() > 5);
    // The expected bar value is worked out from the session's percentage with the same function,
    // so the test does not fix the scale of the bar.
    QCOMPARE(w.PGB_Coef_Correl->value(),
             detect::ChangeBarValue(rig.session->state().Change_Percent));
    // Asks for a first digit from 1 to 9, so the 0 ms seen after the first tick would not pass.
    QVERIFY(w.STB_Main->panel(0)->text().contains(
        QRegularExpression(" Processing time : [1-9]\\d*ms")));

    w.BTN_Start_Stop_Rec_Detect->click();  // armed: the REC light blinks
    rig.source.push(Pattern(7));
    rig.tick();
    // Kept before the next tick, because the light changes with every tick while detection is
    // armed: red, then white, then red again.
    const std::uint32_t first = w.PNL_Rec->colour();
    rig.source.push(Pattern(7));
    rig.tick();
    QCOMPARE(first, detect::kWhite);  // it was red
    QCOMPARE(w.PNL_Rec->colour(), detect::kRed);
    QCOMPARE(w.PNL_Status_Detect->colour(), detect::kRed);  // still frames: no motion

    w.BTN_Start_Stop_Rec->click();  // continuous: green, and a file of the new frame
    rig.source.push(Pattern(7));
    rig.tick();
    QCOMPARE(w.PNL_Rec->colour(), detect::kGreen);
    // Continuous recording writes a file although the frame is the same as the one before, since
    // it does not wait for motion.
    QVERIFY(w.PNL_Nom_File->text().endsWith(".jpg"));
    QCOMPARE(rig.upload.starts, 0);  // uploading is off
}

void WindowTest::previewIsPaintedOpaque() {
    // The frames hold 0 in the byte Qt takes for alpha: the picture must not come
    // out transparent.
    Rig rig(dir_.path());
    rig.activate();
    rig.source.push(fakes::SolidFrame(64, 48, 0x00336699));
    rig.tick();
    const QImage shot = rig.window->IMG_WebCam->grab().toImage();
    // The frame's lowest byte is red, so 0x00336699 is painted as red 0x99, green 0x66 and blue
    // 0x33. The pixel is the centre of the 280 by 210 preview.
    QCOMPARE(shot.pixelColor(140, 105), QColor(0x99, 0x66, 0x33));
}

void WindowTest::noCameraIsShownInThePreview() {
    Rig rig(dir_.path());
    rig.activate();
    rig.source.pushError("no camera found");
    rig.tick();
    QVERIFY(rig.window->IMG_WebCam->showsNoCamera());
    QCOMPARE(rig.window->IMG_WebCam->statusText(), QString("no camera found"));
    // A camera error must show in the picture area only. A modal box would stop an unattended
    // recorder until somebody answered it.
    QVERIFY(QApplication::activeModalWidget() == nullptr);

    // One good frame is enough to clear the error and its text.
    rig.source.push(Pattern(2));
    rig.tick();
    QVERIFY(!rig.window->IMG_WebCam->showsNoCamera());
    QVERIFY(rig.window->IMG_WebCam->statusText().isEmpty());
}

void WindowTest::recordAtLaunchFromTheSettingsFile() {
    const QString rec = dir_.filePath("rec");
    // Uses values that differ from the defaults, so the checks below can tell a loaded setting
    // from one left alone.
    WriteSettings(dir_.path(), "RGP_Rec_Launch=1\nEDT_Timer_Refresh=120\nCBX_JPEG_Size=3\n",
                  "DED_Dest_Folder=" + rec.toStdString() + "\n");
    Rig rig(dir_.path());
    rig.activate();
    TF_Main& w = *rig.window;
    QVERIFY(w.BTN_Start_Stop_Rec->isChecked());
    QVERIFY(!w.BTN_Start_Stop_Rec_Detect->isChecked());
    QVERIFY(!w.BTN_FTP_Test->isEnabled());
    QCOMPARE(w.readControls().RGP_Rec_Launch, 1);
    QCOMPARE(w.CBX_JPEG_Size->currentText(), QString("80x60"));
    QCOMPARE(w.TMR_Refresh_IMG->interval(), 120);

    rig.source.push(Pattern(1));
    rig.tick();
    const auto& s = rig.session->state();
    QCOMPARE(s.Frame_Count, 1);
    // Entered for upload: the journal's newest row, behind what earlier runs left waiting.
    vardeno::upload::UploadJournal* journal = rig.session->journal();
    QVERIFY(journal != nullptr);
    // Asks for the rows after lastId - 1, up to lastId and at most one, which is the newest row
    // alone. Earlier tests share this directory, so counting the waiting rows would not work.
    const auto newest = journal->waitingAfter(journal->lastId() - 1, journal->lastId(), 1);
    QCOMPARE(newest.size(), std::size_t{1});
    QVERIFY(QFile::exists(QString::fromStdString(newest.front().Local_Path)));
    QCOMPARE(w.PNL_Nom_File->text(), QString::fromStdString(newest.front().Remote_Name));
    // The FTP status shows the backlog.
    QCOMPARE(w.LBL_FTP_Status->text(),
             QString::fromStdString("no status available ... (" +
                                    vardeno::upload::BacklogText(journal->waitingCount()) + ")"));

    // Detection armed at launch instead.
    WriteSettings(dir_.path(), "RGP_Rec_Launch=2\n", {});
    Rig armed(dir_.path());
    armed.activate();
    QVERIFY(!armed.window->BTN_Start_Stop_Rec->isChecked());
    QVERIFY(armed.window->BTN_Start_Stop_Rec_Detect->isChecked());
    QVERIFY(armed.session->state().Detect_Armed);
}

void WindowTest::activationRunsOnceOnFirstShow() {
    WriteSettings(dir_.path(), "EDT_Seuil_Detect=17\n", {});
    Rig rig(dir_.path());
    TF_Main& w = *rig.window;
    QVERIFY(!w.activationDone());
    QCOMPARE(w.EDT_Seuil_Detect->text(), QString("0"));  // design value until activation

    w.show();  // no focus needed: being shown is enough
    QTRY_VERIFY(w.activationDone());
    QCOMPARE(w.EDT_Seuil_Detect->text(), QString("17"));
    QVERIFY(w.TMR_Refresh_IMG->isActive());

    // Hiding and showing again reloads nothing.
    w.EDT_Seuil_Detect->setText("33");
    w.hide();
    w.show();
    // Lets the events of the second show run, so an activation started by them would have happened
    // before the check.
    QTest::qWait(50);
    // A direct call must do nothing either once activation has run.
    w.FormActivate();
    QCOMPARE(w.EDT_Seuil_Detect->text(), QString("33"));
    w.hide();
}

void WindowTest::closeSequenceSavesTheSettings() {
    Rig rig(dir_.path());
    rig.activate();
    TF_Main& w = *rig.window;
    // First start: the file now holds the defaults.
    const std::string created = ReadFile(dir_.filePath("datas.ini"));
    QVERIFY(created.find("EDT_Timer_Refresh=200") != std::string::npos);

    // The edits are set without leaving them, so the close has to read the controls itself and
    // cannot rely on values applied earlier.
    w.EDT_Seuil_Detect->setText("42");
    w.EDT_FTP_Password->setText("pw");
    w.CKB_Use_FTP->setChecked(true);
    QSignalSpy closed(&w, &TF_Main::closed);
    QVERIFY(w.close());
    QCOMPARE(closed.size(), 1);
    QCOMPARE(rig.upload.closeSteps, 1);
    const std::string saved = ReadFile(dir_.filePath("datas.ini"));
    QVERIFY2(saved.find("EDT_Seuil_Detect=42") != std::string::npos, saved.c_str());
    QVERIFY(saved.find("CKB_Use_FTP=1") != std::string::npos);
    // The "p:" in front comes from the test's protector and shows that the password passed through
    // it on its way to the file.
    QVERIFY(saved.find("EDT_FTP_Password=p:pw") != std::string::npos);  // protected

    // The session manager's commit request saves the same way, without closing.
    Rig again(dir_.path());
    again.activate();
    again.window->EDT_Seuil_Detect->setText("43");
    // The program may go on running after such a request, so the settings are written but the
    // upload side is not told to finish.
    again.window->commitData();
    QVERIFY(ReadFile(dir_.filePath("datas.ini")).find("EDT_Seuil_Detect=43") != std::string::npos);
    QCOMPARE(again.upload.closeSteps, 0);
}

void WindowTest::closeSaysTheFilesStillWaitingForUpload() {
    QTemporaryDir fresh;  // no backlog left by the other tests
    WriteSettings(fresh.path(), "CKB_Use_FTP=1\nCBX_JPEG_Size=4\n",
                  "DED_Dest_Folder=" + fresh.filePath("rec").toStdString() + "\n");
    // The log is outside the temporary directory and survives between tests. Without removing it,
    // the line found at the end could come from an earlier run.
    QFile::remove(gui::ProgramLog::DefaultPath());
    Rig rig(fresh.path());
    rig.activate();
    TF_Main& w = *rig.window;
    w.BTN_Start_Stop_Rec->click();
    // Two frames under continuous recording give two files. The fake upload side sends neither, so
    // both are still waiting at the close.
    for (int i = 1; i <= 2; ++i) {
        rig.source.push(Pattern(i));
        rig.tick();
    }
    QVERIFY(w.close());
    // close() does not destroy the window here, since the Rig owns it, so its labels can still be
    // read.
    QVERIFY2(w.LBL_FTP_Status->text().contains("2 files still waiting for upload"),
             qPrintable(w.LBL_FTP_Status->text()));
    QFile log(gui::ProgramLog::DefaultPath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    // endsWith also checks the order: the stop line must be the last thing the window logs.
    QVERIFY(QString::fromUtf8(log.readAll()).endsWith(" stop 2 files still waiting for upload\n"));
}

// The storage limits have no control: the close stores what activation loaded.
void WindowTest::closeKeepsTheStorageLimitsAsLoaded() {
    WriteSettings(dir_.path(), "EDT_Seuil_Detect=5\n",
                  "DED_Dest_Folder=" + dir_.filePath("rec").toStdString() +
                      "\n[storage]\nKeep_Days=9\nMin_Free_MB=77\n");
    Rig rig(dir_.path());
    rig.activate();
    QCOMPARE(rig.window->readControls().Keep_Days, std::string("9"));
    QVERIFY(rig.window->close());
    const std::string saved = ReadFile(dir_.filePath("datas.ini"));
    // Both keys are searched as one text, so they must also follow each other directly and in this
    // order.
    QVERIFY2(saved.find("Keep_Days=9\nMin_Free_MB=77") != std::string::npos, saved.c_str());
}

// The web keys have no control either: the close stores what activation loaded.
void WindowTest::closeKeepsTheWebSettingsAsLoaded() {
    WriteSettings(dir_.path(), "EDT_Seuil_Detect=5\n",
                  "DED_Dest_Folder=" + dir_.filePath("rec").toStdString() +
                      "\n[web]\nPort=8080\nBind=0.0.0.0\nUser=u\nPassword=pw\n"
                      "Cert_File=/c.pem\nKey_File=/k.pem\n");
    Rig rig(dir_.path());
    rig.activate();
    // The password is given in the clear in the file and is read as such. The save then writes it
    // in protected form, so it is the one value that looks different afterwards.
    QCOMPARE(rig.window->readControls().Web_Password, std::string("pw"));
    QVERIFY(rig.window->close());
    const std::string saved = ReadFile(dir_.filePath("datas.ini"));
    QVERIFY2(saved.find("Port=8080\nBind=0.0.0.0\nUser=u\nPassword=p:pw\nCert_File=/c.pem\n"
                        "Key_File=/k.pem") != std::string::npos,
             saved.c_str());
}

void WindowTest::trayMenuOpensTheLiveViewOnceItServes() {
    Rig rig(dir_.path());
    rig.activate();
    const auto menu = [&] {
        QStringList items;
        for (QAction* action : rig.window->PPM_Appli->actions()) {
            // Separators are shown as a dash, so the expected lists can state where the groups of
            // the menu are divided.
            items << (action->isSeparator() ? QStringLiteral("-") : action->text());
        }
        return items;
    };
    // The camera, the recordings and the log come first.
    const QStringList desktop{"Camera", "Open recordings folder", "Show log...", "-"};
    QCOMPARE(menu(), desktop + QStringList({"Minimize", "Restore", "Exit"}));
    // A message that mentions the address is only text. The menu changes when the address itself
    // is posted under its own kind.
    rig.texts.post(program::TextPost::Kind::Web, "serving the live view at http://127.0.0.1:8080/");
    QCOMPARE(menu(), desktop + QStringList({"Minimize", "Restore", "Exit"}));
    rig.texts.post(program::TextPost::Kind::WebAddress, "http://127.0.0.1:8080/");
    // The address is posted twice on purpose: a repeated post must not add a second menu item.
    rig.texts.post(program::TextPost::Kind::WebAddress, "http://127.0.0.1:8080/");
    QCOMPARE(menu(), desktop + QStringList({"Open live view", "-", "Minimize", "Restore", "Exit"}));
    QVERIFY(rig.window->findChild<QAction*>("MNI_Live_View") != nullptr);
}

void WindowTest::closeKeepsTheEventsSettingsAsLoaded() {
    // The command holds a blank and a percent sign, so the test also shows that such characters
    // pass through loading and saving unchanged.
    WriteSettings(
        dir_.path(), "EDT_Seuil_Detect=5\n",
        "DED_Dest_Folder=" + dir_.filePath("rec").toStdString() +
            "\n[events]\nOn_File=notify-send %f\n[mqtt]\nHost=broker.local\nTopic=home/cam\n");
    Rig rig(dir_.path());
    rig.activate();
    QVERIFY(rig.window->close());
    const std::string saved = ReadFile(dir_.filePath("datas.ini"));
    QVERIFY2(saved.find("On_File=notify-send %f\n") != std::string::npos, saved.c_str());
    QVERIFY2(saved.find("Host=broker.local\n") != std::string::npos, saved.c_str());
    QVERIFY2(saved.find("Topic=home/cam\n") != std::string::npos, saved.c_str());
}

// readControls() starts from the settings as loaded: a key without a widget (the
// storage limits, the pinned certificate, any key added later) comes through the
// window's close as it was loaded, without the window knowing it.
void WindowTest::closeKeepsEveryKeyAsLoaded() {
    settings::Controls loaded;
    loaded.RGP_Rec_Launch = 0;
    loaded.RGP_Mode_Start = 0;
    loaded.DED_Dest_Folder = dir_.filePath("rec").toStdString();
    loaded.EDT_Seuil_Detect = "7";
    loaded.EDT_Timer_Refresh = "250";
    loaded.EDT_Delay_Avant_Rec = "3";
    loaded.EDT_Delay_Apres_Rec = "4";
    loaded.CBX_JPEG_Size = 2;
    loaded.CKB_Use_FTP = true;
    loaded.CKB_Use_Same_File_Name = true;
    loaded.EDT_File_Name = "Cam_";
    loaded.EDT_FTP_Server_Name = "ftp.example.org";
    loaded.EDT_FTP_Login = "cam";
    loaded.EDT_FTP_Password = "pw";
    std::string fingerprint = "AB";
    // Adds 31 more pairs to the first, which makes 32 pairs separated by colons, 95 characters in
    // total.
    for (int i = 1; i < 32; ++i) {
        fingerprint += ":AB";
    }
    loaded.EDT_FTP_TLS_Fingerprint = fingerprint;
    loaded.Keep_Days = "9";
    loaded.Min_Free_MB = "77";
    const std::string ini = dir_.filePath("datas.ini").toStdString();
    ClearProtector protector;
    settings::SaveControls(ini, loaded, protector);
    // Saving and loading are checked without a window first. If this passes and a later check
    // fails, the fault lies in the window and not in the settings file code.
    QVERIFY(settings::LoadControls(ini, protector) == loaded);

    Rig rig(dir_.path());
    rig.activate();
    // Compares the complete structure, so a control that changes its value on the way through the
    // window is caught too, not only a key without a widget.
    QVERIFY(rig.window->readControls() == loaded);
    QVERIFY(rig.window->close());
    QVERIFY(settings::LoadControls(ini, protector) == loaded);
}

void WindowTest::closeBeforeActivationKeepsTheFile() {
    WriteSettings(dir_.path(), "EDT_Seuil_Detect=17\n", {});
    const std::string before = ReadFile(dir_.filePath("datas.ini"));
    Rig rig(dir_.path());
    // Before activation the controls hold design values, such as a threshold of 0. Saving them
    // would overwrite the 17 in the file, so this close must not write it.
    QVERIFY(rig.window->close());
    QCOMPARE(ReadFile(dir_.filePath("datas.ini")), before);
}

void WindowTest::failedCloseStepKeepsTheWindowOpen() {
    Rig rig(dir_.path());
    rig.activate();
    // Shown first so that the visibility check below has a meaning.
    rig.window->show();
    rig.upload.failCloseWith = "Disconnect failed: Broken pipe";
    // Created before the call because the error box appears while close() is still running. What
    // it saw is recorded as the title and the message, separated by a bar.
    ErrorBoxAnswer answer;
    // close() returns false when the window refuses the close event, which is how a failed close
    // step keeps the program open.
    QVERIFY(!rig.window->close());
    QCOMPARE(answer.seen, QString("Vardeno|Disconnect failed: Broken pipe"));
    QVERIFY(answer.critical);
    QVERIFY(rig.window->isVisible());
    rig.upload.failCloseWith.clear();
    QVERIFY(rig.window->close());  // closing again completes
}

// As root no folder can be made unwritable by its mode: /proc takes no new entries.
void WindowTest::settingsThatCannotBeSavedAreSaidAndTheWindowCloses() {
    Rig rig("/proc/x");
    rig.activate();
    rig.window->show();
    const QString said =
        "The settings cannot be saved to /proc/x/datas.ini: No such file or directory.";
    // The defaults, not zeros; and the status text says why nothing will be kept.
    QCOMPARE(rig.window->EDT_Timer_Refresh->text(), QString("200"));
    QCOMPARE(rig.window->EDT_Seuil_Detect->text(), QString("5"));
    QCOMPARE(rig.window->IMG_WebCam->statusText(), said);
    ErrorBoxAnswer answer;
    // In contrast to a failed close step, this returns true: the user is told, and the close goes
    // on through the upload side's own step.
    QVERIFY(rig.window->close());  // said, but closing again would save nothing either
    QCOMPARE(answer.seen, "Vardeno|" + said);
    QCOMPARE(rig.upload.closeSteps, 1);
}

void WindowTest::connectionTestResultAndErrorBox() {
    Rig rig(dir_.path());
    rig.activate();
    TF_Main& w = *rig.window;
    w.BTN_FTP_Test->click();
    QCOMPARE(rig.upload.tests, 1);
    // The fake sets this text after ApplySettings(), so the window's side of the test interface
    // has been used for both calls.
    QCOMPARE(w.LBL_FTP_File->text(), QString("file tranfered : datas.ini ..."));

    // The same button on the same window now gives a failure, which must reach the user as a
    // critical box carrying the server's own words.
    rig.upload.failTestWith = "530 Login incorrect.";
    ErrorBoxAnswer answer;
    w.BTN_FTP_Test->click();
    QCOMPARE(answer.seen, QString("Vardeno|530 Login incorrect."));
    QVERIFY(answer.critical);
}

void WindowTest::ftpStatusFromAnotherThread() {
    QTemporaryDir fresh;  // no backlog left by the other tests
    Rig rig(fresh.path());
    std::thread worker([&] {
        rig.texts.post(program::TextPost::Kind::FtpStatus, "Connected.");
        rig.texts.post(program::TextPost::Kind::FtpFile, "x.jpg");
    });
    // After the join both posts are certain to have been made, yet the label still shows its old
    // text. They wait for the event loop of the UI thread, because widgets may be touched only
    // from there.
    worker.join();
    QCOMPARE(rig.window->LBL_FTP_Status->text(), QString("no status available ..."));
    // QTRY_COMPARE runs the event loop while it waits, which delivers the queued texts.
    QTRY_COMPARE(rig.window->LBL_FTP_Status->text(), QString("Connected."));
    QTRY_COMPARE(rig.window->LBL_FTP_File->text(), QString("x.jpg"));
    // On the UI thread the text is shown at once.
    rig.texts.post(program::TextPost::Kind::FtpStatus, "Disconnected.");
    QCOMPARE(rig.window->LBL_FTP_Status->text(), QString("Disconnected."));
}

void WindowTest::trayAndItsFallback() {
    Rig rig(dir_.path(), /*tray=*/false);
    TF_Main& w = *rig.window;
    w.show();
    QTRY_VERIFY(w.activationDone());
    QVERIFY(!w.usesTray());

    // No notification area: minimising keeps the window (and its taskbar button).
    w.MNI_MinimizeClick();
    // Gives a window that wrongly hides itself time to do so. A minimised window still counts as
    // visible in Qt, so isVisible() tells minimised from hidden.
    QTest::qWait(20);
    QVERIFY(w.isVisible());
    w.MNI_RestoreClick();

    // A notification area appears: Minimize hides to it, Restore brings it back.
    rig.trayAvailable = true;
    // Called directly so the test need not wait for the periodic check, which is tried further
    // down.
    w.checkTray();
    QVERIFY(w.usesTray());
    QCOMPARE(w.trayIcon().toolTip(), QString("Vardeno: idle"));
    QCOMPARE(w.trayIcon().contextMenu(), w.PPM_Appli);
    w.MNI_MinimizeClick();
    QVERIFY(!w.isVisible());
    w.MNI_RestoreClick();
    QVERIFY(w.isVisible());
    QVERIFY(!w.isMinimized());

    // The window's own minimise button hides it to the icon too, and it comes back
    // not minimised.
    w.setWindowState(Qt::WindowMinimized);
    // The state change reaches the window as an event and the hiding follows from it, so the
    // result has to be waited for.
    QTRY_VERIFY(!w.isVisible());
    w.MNI_RestoreClick();
    QVERIFY(w.isVisible());
    QVERIFY(!w.isMinimized());

    // It goes away while the window is hidden: the window comes back by itself.
    w.MNI_MinimizeClick();
    QVERIFY(!w.isVisible());
    // A hidden window without an icon could not be reached by the user any more, so losing the
    // notification area must bring it back.
    rig.trayAvailable = false;
    w.checkTray();
    QVERIFY(!w.usesTray());
    QVERIFY(w.isVisible());

    // The check runs every second without help.
    rig.trayAvailable = true;
    // The limit is far longer than the check's interval so that a slow machine does not fail the
    // test.
    QTRY_VERIFY_WITH_TIMEOUT(w.usesTray(), 10000);

    // Exit from the menu runs the close sequence, also while the window is hidden.
    w.MNI_MinimizeClick();
    QVERIFY(!w.isVisible());
    QSignalSpy closed(&w, &TF_Main::closed);
    // Goes through the menu action itself, so the connection between the item and the close
    // sequence is tested as well.
    w.MNI_Exit->trigger();
    QCOMPARE(closed.size(), 1);
    QCOMPARE(rig.upload.closeSteps, 1);
}

namespace {

// Allows a difference below 40 in each colour channel, since scaling and smooth edges shift the
// colours of an icon a little. The alpha limit keeps a nearly transparent pixel from matching by
// its colour alone.
bool Near(QColor got, QColor want) {
    return std::abs(got.red() - want.red()) < 40 && std::abs(got.green() - want.green()) < 40 &&
           std::abs(got.blue() - want.blue()) < 40 && got.alpha() > 200;
}

}  // namespace

// The steps form one story on one window: each starts from the mode, the camera state and the
// backlog the one before left behind, so they cannot be run alone or in another order.
void WindowTest::trayShowsTheHealth() {
    QTemporaryDir fresh;  // no backlog left by the other tests
    WriteSettings(fresh.path(), "CKB_Use_FTP=1\nCBX_JPEG_Size=4\n",
                  "DED_Dest_Folder=" + fresh.filePath("rec").toStdString() + "\n");
    Rig rig(fresh.path(), /*tray=*/true);
    rig.activate();
    TF_Main& w = *rig.window;
    rig.wall.value = {2026, 12, 22, 14, 2, 30};

    const QColor grey(0x9a, 0x9a, 0x9a), amber(0xf0, 0xa0, 0x00), red(0xe6, 0x1e, 0x1e);
    const QColor markYellow(0xff, 0xc0, 0x00);
    // One stage of the story: what is done, then the tip, the dot's colour and whether the warning
    // mark must show. The name is reported when a pixel check fails.
    struct Step {
        const char* name;
        std::function<void()> act;
        QString tip;
        QColor dot;
        bool warning;
    };
    const Step steps[] = {
        {"activated", [] {}, "Vardeno: idle", grey, false},
        {"armed", [&] { w.BTN_Start_Stop_Rec_Detect->click(); }, "Vardeno: waiting for motion",
         amber, false},
        {"recording",
         [&] {
             w.BTN_Start_Stop_Rec->click();
             rig.source.push(Pattern(1));
             rig.tick();
         },
         "Vardeno: recording, 1 file waiting to upload", red, false},
        {"camera lost",
         [&] {
             // The first error comes at 14:02 and the second at 14:09. The tip must still say
             // 14:02, so the time of loss is fixed by the first failure and not renewed by later
             // ones. The count stays at 1 because no frame was recorded meanwhile.
             rig.source.pushError("camera unplugged");
             rig.tick();
             util::LocalDateTime later = rig.wall.value;
             later.minute = 9;
             rig.wall.value = later;
             rig.source.pushError("camera unplugged");
             rig.tick();
         },
         "Vardeno: camera lost since 14:02, 1 file waiting to upload", red, true},
        {"camera back",
         [&] {
             // A good frame removes the mark and the time of loss, and it is recorded at once
             // because the mode was never turned off. This makes two files waiting.
             rig.source.push(Pattern(2));
             rig.tick();
         },
         "Vardeno: recording, 2 files waiting to upload", red, false},
    };
    for (const Step& step : steps) {
        step.act();
        QCOMPARE(w.trayIcon().toolTip(), step.tip);
        // The dot at (0.38, 0.5) of the icon; the mark fills the lower right.
        const QImage icon = w.trayIcon().icon().pixmap(QSize(32, 32)).toImage();
        QCOMPARE(icon.size(), QSize(32, 32));
        QVERIFY2(Near(icon.pixelColor(12, 16), step.dot), step.name);
        // Compares the match with the expected flag, so the mark must be present when the camera
        // is lost and must be absent in the other steps.
        QVERIFY2(Near(icon.pixelColor(20, 29), markYellow) == step.warning, step.name);
    }
}

// What housekeeping removed is the status text over the picture and the end of the tip for a
// minute, and a line of the window's log.
void WindowTest::housekeepingShowsInTheStatusTheTipAndTheLog() {
    QTemporaryDir fresh;
    const std::string rec = fresh.filePath("rec").toStdString();
    WriteSettings(fresh.path(), "CBX_JPEG_Size=4\n",
                  "DED_Dest_Folder=" + rec + "\n[storage]\nKeep_Days=1\nMin_Free_MB=0\n");
    std::filesystem::create_directories(rec + "/ZIVUD_2010_12_01");
    // The temporary stream closes at the end of this statement, so the 4 bytes are on disk before
    // the session starts. They are the "4 bytes" in the expected text.
    std::ofstream(rec + "/ZIVUD_2010_12_01/I_10_00_00__00001.jpg") << "jpeg";
    QFile::remove(gui::ProgramLog::DefaultPath());
    Rig rig(fresh.path(), /*tray=*/true);
    rig.activate();
    TF_Main& w = *rig.window;
    // The pass is waited for and not called. The tick that follows it then picks up the result and
    // shows it.
    QTRY_VERIFY(rig.session->housekeeping().passes() >= 1);
    rig.source.push(Pattern(1));
    rig.tick();
    const QString said = "removed ZIVUD_2010_12_01: 1 file, 4 bytes, to keep at most 1 day";
    QCOMPARE(w.IMG_WebCam->statusText(), said);
    QCOMPARE(w.trayIcon().toolTip(), "Vardeno: idle; " + said);
    QFile log(gui::ProgramLog::DefaultPath());
    QVERIFY2(log.open(QIODevice::ReadOnly), qPrintable(log.fileName()));
    // A whole line of its own (the frame's "camera opened" line may follow it).
    QVERIFY2(QString::fromUtf8(log.readAll()).contains(" storage " + said + "\n"),
             qPrintable(log.fileName()));

    // Moves the fake clock by exactly the time the note stays, so the next tick has to take it
    // down. The tip goes back to its plain form with it.
    rig.ticks.advance(app::kStorageNoteMs);
    rig.tick();
    QCOMPARE(w.IMG_WebCam->statusText(), QString());
    QCOMPARE(w.trayIcon().toolTip(), QStringLiteral("Vardeno: idle"));
}

void WindowTest::minimisedLaunchMode() {
    WriteSettings(dir_.path(), "RGP_Mode_Start=1\n", {});
    {
        Rig rig(dir_.path(), /*tray=*/true);
        rig.window->show();
        QTRY_VERIFY(rig.window->activationDone());
        QTRY_VERIFY(!rig.window->isVisible());  // only the icon is left
        // Hiding must not stop the work: the timer that drives the camera goes on while only the
        // icon is left.
        QVERIFY(rig.window->TMR_Refresh_IMG->isActive());
        rig.window->MNI_RestoreClick();
        QVERIFY(rig.window->isVisible() && !rig.window->isMinimized());
        rig.window->hide();
    }
    Rig rig(dir_.path(), /*tray=*/false);
    rig.window->show();
    QTRY_VERIFY(rig.window->activationDone());
    QTRY_VERIFY(rig.window->isMinimized());  // no icon: minimised to the taskbar instead
    // A minimised window still counts as visible, so this separates the taskbar fallback from the
    // hiding above.
    QVERIFY(rig.window->isVisible());
    rig.window->hide();
}

void WindowTest::resizeMovesOnlyTheBackgroundAndStatusBar() {
    Rig rig(dir_.path());
    TF_Main& w = *rig.window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.resize(800, 700);
    QTRY_COMPARE(w.size(), QSize(800, 700));
    QCOMPARE(w.PNL_Global->geometry(), QRect(0, 0, 800, 700));
    // The bar keeps its height of 19 and follows the bottom edge: 700 - 19 = 681.
    QCOMPARE(w.STB_Main->geometry(), QRect(0, 681, 800, 19));
    QCOMPARE(w.GBX_FTP_Connection->geometry(), QRect(292, 404, 263, 120));
    QCOMPARE(w.IMG_WebCam->geometry(), QRect(3, 5, 280, 210));
    // QRect::right() is the last column inside the rectangle, so a panel that reaches the edge of
    // a window 800 wide gives 799.
    QCOMPARE(w.STB_Main->panel(3)->geometry().right(), 799);
    w.hide();
}

void WindowTest::titleFromTheProgramName_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("title");
    QTest::newRow("plain") << "vardeno"
                           << "Vardeno";
    QTest::newRow("path") << "/usr/local/bin/vardeno"
                          << "Vardeno";
    // The first letter is raised and the others are lowered, so capitals inside the name are lost.
    QTest::newRow("mixed case") << "MyRecorder.exe"
                                << "Myrecorder";
    // The name is cut at the first dot, not the last one, so "Rec.Test.exe" gives "Rec" and not
    // "Rec.test".
    QTest::newRow("two dots") << "Rec.Test.exe"
                              << "Rec";
    // The backslash counts as a path separator on this platform too, and the file ending may be in
    // capitals.
    QTest::newRow("windows path") << "C:\\Apps\\VARDENO.EXE"
                                  << "Vardeno";
    // An empty name must give an empty title, which guards the step that raises the first letter.
    QTest::newRow("empty") << ""
                           << "";
}

void WindowTest::titleFromTheProgramName() {
    QFETCH(QString, program);
    QFETCH(QString, title);
    QCOMPARE(QString::fromStdString(gui::AppTitle(program.toStdString())), title);
}

// In rows with an error text the remaining columns are only fillers, because options() returns
// after checking the message. In the others, a duration of -1 stands for none given.
void WindowTest::options_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");  // a part of the message; empty: accepted
    QTest::addColumn<bool>("headless");
    QTest::addColumn<int>("durationMs");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("config");

    QTest::newRow("none") << QStringList{} << "" << false << -1 << "auto"
                          << "";
    // The duration is given in seconds and may have a fraction: "2.5" becomes 2500 ms.
    QTest::newRow("all") << QStringList{"--headless", "--config",   "/tmp/x", "--source",
                                        "test",       "--duration", "2.5"}
                         << "" << true << 2500 << "test"
                         << "/tmp/x";
    // The value joined with an equals sign holds blanks and an exclamation mark and must arrive as
    // one piece.
    QTest::newRow("equals") << QStringList{"--source=gst:videotestsrc ! appsink"} << "" << false
                            << -1 << "gst:videotestsrc ! appsink"
                            << "";
    QTest::newRow("unknown") << QStringList{"--fast"} << "fast" << false << -1 << ""
                             << "";
    QTest::newRow("missing value") << QStringList{"--config"} << "config" << false << -1 << ""
                                   << "";
    QTest::newRow("bad duration") << QStringList{"--duration", "soon"} << "--duration" << false
                                  << -1 << ""
                                  << "";
    // Zero is a valid number but not an accepted duration, so it is refused like a word.
    QTest::newRow("zero duration")
        << QStringList{"--duration", "0"} << "--duration" << false << -1 << ""
        << "";
    QTest::newRow("stray argument") << QStringList{"extra"} << "extra" << false << -1 << ""
                                    << "";
    QTest::newRow("empty source") << QStringList{"--source", ""} << "--source" << false << -1 << ""
                                  << "";
}

void WindowTest::options() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    QFETCH(bool, headless);
    QFETCH(int, durationMs);
    QFETCH(QString, source);
    QFETCH(QString, config);
    // The first entry stands for the program's own name, as in argv, so the options start at the
    // second.
    const program::Options options = program::ParseOptions(QStringList{"vardeno"} + arguments);
    if (!error.isEmpty()) {
        // Looks only for the part that names the wrong argument, so the rest of the message can be
        // reworded freely.
        QVERIFY2(options.error.contains(error), qPrintable(options.error));
        return;
    }
    QVERIFY2(options.error.isEmpty(), qPrintable(options.error));
    QCOMPARE(options.headless, headless);
    // The duration is optional, and value_or turns the absent value into the -1 used in the table.
    QCOMPARE(options.durationMs.value_or(-1), durationMs);
    QCOMPARE(options.source, source);
    QCOMPARE(options.configDir, config);
}

// JOURNAL_STREAM is inherited: only the stream it names is journald's, not a file or
// a pipe standard error was sent to since.
void WindowTest::journalPrefixesOnlyOnJournaldsStream() {
    const std::string path = dir_.filePath("err").toStdString();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(fd >= 0);
    // The variable names a stream by device and inode number. Reading both from the open file lets
    // the test build a value that really matches this descriptor.
    const auto identity = util::IdentityOf(fd);
    QVERIFY(identity.has_value());
    const std::string own =
        std::to_string(identity->device) + ":" + std::to_string(identity->inode);
    // The same device with another inode, so a comparison of the device alone would be caught.
    const std::string other =
        std::to_string(identity->device) + ":" + std::to_string(identity->inode + 1);
    // The right numbers followed by one more character: the whole value has to be valid, not just
    // its beginning.
    const std::string trailing = own + "x";
    struct Case {
        const char* value;  // nullptr: not set
        bool prefixes;
    };
    // The pointers stay valid through the loop because the strings they come from live until the
    // end of the function.
    const Case cases[] = {
        {own.c_str(), true}, {other.c_str(), false}, {nullptr, false},         {"", false},
        {"8:12345", false},  {"junk", false},        {trailing.c_str(), false}};
    // The environment belongs to the whole process, so each case sets or removes the variable
    // itself, and it is removed again after the loop.
    for (const Case& c : cases) {
        if (c.value != nullptr) {
            ::setenv("JOURNAL_STREAM", c.value, 1);
        } else {
            ::unsetenv("JOURNAL_STREAM");
        }
        QCOMPARE(program::LogOutput::JournalFromEnvironment(fd), c.prefixes);
    }
    ::unsetenv("JOURNAL_STREAM");
    ::close(fd);
}

// Supplies main() with an application object and runs the test slots. The generated file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
