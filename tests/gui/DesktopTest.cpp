// The desktop side of the window on the offscreen platform: the camera choice of
// the menus, the recordings opened from them, the program's log and its window,
// and (with two real processes) a second start that raises the running window.

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "CameraMenu.h"
#include "GuiTestSupport.h"
#include "LogWindow.h"
#include "ProgramLog.h"
#include "SingleInstance.h"
#include "UF_Main.h"
#include "app/Session.h"
#include "fakes/CoreFakes.h"
#include "fakes/Fakes.h"
#include "fakes/SessionBuilder.h"

using namespace vardeno;
using namespace vardeno::testing;
using gui::TF_Main;

namespace {

// Gives the session the same free space for whatever folder is asked, 2^40 out of 2^41, so half is
// free and the real disk of the machine running the tests has no say in whether a recording
// starts.
std::optional<app::DiskSpace> PlentyOfSpace(const std::string&) {
    return app::DiskSpace{.available = std::uintmax_t{1} << 40,
                          .capacity = std::uintmax_t{1} << 41};
}

// A window over a fake camera list, a fake source switch and a fake opener.
struct Rig {
    // Members are set up in the order they are declared, so by the time this body runs the clocks,
    // the source and the lists exist and the lambdas may refer to them. `inUse` is the source the
    // run starts with; it goes straight into `current` and so leaves `switched` empty.
    explicit Rig(const QString& dir, std::string inUse = {}) : current(std::move(inUse)) {
        // The session comes before the window, because the window's Parts take `*session`.
        session = std::make_unique<app::Session>(
            fakes::SessionBuilder(dir.toStdString() + "/", source, ticks, wall, protector)
                .freeSpace(PlentyOfSpace)
                .namedInTheTick()
                .build());
        // The four callbacks read the rig's fields at the time of the call. A test can therefore
        // change `cameras` or `other` after the window is made and see the effect the next time a
        // menu asks.
        gui::CameraChoice camera{.list = [this] { return cameras; },
                                 .current = [this] { return current; },
                                 .choose =
                                     [this](const std::string& spec) {
                                         // The throw comes before `switched` and `current` are
                                         // touched, so a refused device leaves the source in use
                                         // as it was, as a failed switch has to.
                                         if (spec == "/dev/gone") {
                                             throw std::runtime_error("no device /dev/gone");
                                         }
                                         switched.push_back(spec);
                                         current = spec;
                                         // The returned text is what the log repeats: choosing
                                         // /dev/video0 gives the line "camera chosen: source
                                         // /dev/video0".
                                         return "source " + spec;
                                     },
                                 .askOther = [this](QWidget*) { return other; }};
        window = std::make_unique<TF_Main>(TF_Main::Parts{
            .session = *session,
            .texts = texts,
            .title = QStringLiteral("Vardeno"),
            .trayAvailable = [] { return false; },
            .camera = std::move(camera),
            .open =
                [this](const QString& path) {
                    // Paths are noted in order instead of being handed to the desktop, and true
                    // tells the window that the opening worked.
                    opened << path;
                    return true;
                },
        });
    }
    // Call this once after building the rig and before using the window. It is kept apart from the
    // constructor so that a test can still prepare things in between.
    void activate() {
        window->FormActivate();
        window->TMR_Refresh_IMG->stop();  // the tests tick by hand
    }

    // The second entry has an empty device, so it can be listed but not chosen; the menu shows it
    // disabled.
    std::vector<gui::CameraEntry> cameras{{"USB Camera", "/dev/video0"}, {"Portal camera", ""}};
    // The source in use, as a device path, "test" or an address. An empty string means the first
    // camera found.
    std::string current;
    // The accepted choices, oldest first. A cancelled or refused choice adds nothing.
    std::vector<std::string> switched;
    // The answer to "Other...". No value stands for a cancelled dialog, which differs from an
    // empty string, itself a valid choice.
    std::optional<std::string> other;
    QStringList opened;
    fakes::FakeFrameSource source;
    program::TextPost texts;
    // Moves only when a test advances it, so intervals between frames are exact.
    fakes::FakeTickClock ticks{100000};
    fakes::FakeWallClock wall;
    fakes::ClearProtector protector;
    // The session and then the window are declared last, so they are destroyed first: the window
    // goes before the session it refers to, and both before the source, clocks and protector
    // handed to the session.
    std::unique_ptr<app::Session> session;
    std::unique_ptr<TF_Main> window;
};

// Finds the submenu by its type and not its title. An entry without a submenu gives a null menu,
// which qobject_cast passes on as null, so the loop simply moves on.
gui::CameraMenu* CameraMenuOf(QMenu* menu) {
    for (QAction* action : menu->actions()) {
        if (auto* camera = qobject_cast<gui::CameraMenu*>(action->menu())) {
            return camera;
        }
    }
    return nullptr;
}

// "text" per entry, "[x] text" when checked, "(text)" when disabled, "-" for a separator.
QStringList EntriesOf(QMenu* menu) {
    // No menu is really popped up here, so the signal is sent by hand; the entries are brought up
    // to date on it. That is why tests call this function even when they drop its result, before
    // they look up or trigger an entry.
    emit menu->aboutToShow();
    QStringList entries;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            entries << "-";
        } else if (!action->isEnabled()) {
            // Being disabled is tested before being checked, so an entry that is both would show
            // only the brackets.
            entries << "(" + action->text() + ")";
        } else {
            entries << (action->isChecked() ? "[x] " : "") + action->text();
        }
    }
    return entries;
}

// Compares the bare text, without the marks EntriesOf adds: ask for "Test pattern", not "[x] Test
// pattern". The result is null when nothing matches, and it should be looked up again after each
// EntriesOf, since the camera entries change with the list.
QAction* EntryOf(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

// Reads the whole file again on each call, which lets the QTRY macros poll it while another
// process or the event loop is still writing.
QString LogText(const QString& path) {
    return QString::fromStdString(ReadFile(path));
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, on one object. They therefore
// share `dir_`, and a datas.ini or a "rec" folder left by one test is there for the next. A test
// that depends on settings writes its own first, and the one expecting "rec" to be absent has to
// stay ahead of those that record into it.
class DesktopTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        QVERIFY(dir_.isValid());
        // Runs before each test. Without it, lines from an earlier test would be counted by those
        // that check how often a line occurs in the log.
        QFile::remove(gui::ProgramLog::DefaultPath());
    }
    void bothMenusListTheCamerasFoundWhenOpened();
    void aChoiceSwitchesTheSourceAndIsSaved();
    void theCommandLinesSourceIsForItsRunOnly();
    void aSourceThatCannotBeUsedIsSaidAndNotSaved();
    void noCameraSaysHowToChooseOne();
    void recordingsAreOpenedFromTheMenusAndTheFileName();
    void theWindowWritesTheHeadlessLogsLines();
    void theWindowsLogTellsMotionEventsAndEventsOut();
    void logWindowShowsTheLastLinesAndFollowsNewOnes();
    void logIsRotatedAtOneMegabyteThreeKept();
    void logGoesToTheJournalWhenItsSocketIsThere();
    void secondStartRaisesTheRunningWindow();
    void socketIsMadeOnlyInAPrivateFolder();
    void theSettingsCameraIsUsedAndTheCommandLineWins();

  private:
    QTemporaryDir dir_;
};

// Checks that the tray and the picture each have a camera menu of their own, and that both ask for
// the cameras again on each opening.
void DesktopTest::bothMenusListTheCamerasFoundWhenOpened() {
    Rig rig(dir_.path());
    rig.activate();
    const QStringList expected{"[x] First camera found", "USB Camera (/dev/video0)",
                               "(Portal camera)",        "-",
                               "Test pattern",           "Other..."};
    gui::CameraMenu* tray = CameraMenuOf(rig.window->PPM_Appli);
    gui::CameraMenu* picture = CameraMenuOf(rig.window->pictureMenu());
    QVERIFY(tray != nullptr && picture != nullptr && tray != picture);
    QCOMPARE(EntriesOf(tray), expected);
    QCOMPARE(EntriesOf(picture), expected);

    // Plugged in while the recorder runs: there the next time the menu opens.
    rig.cameras.push_back({"Second camera", "/dev/video2"});
    QVERIFY(EntriesOf(tray).contains("Second camera (/dev/video2)"));
    // With no cameras left, one disabled line takes the place of the list, while the first-found,
    // test and other choices stay usable.
    rig.cameras.clear();
    QCOMPARE(EntriesOf(picture), QStringList({"[x] First camera found", "(No camera found)", "-",
                                              "Test pattern", "Other..."}));

    // The picture's menu also leads to the recordings; the file name opens the same menu.
    QVERIFY(EntryOf(rig.window->pictureMenu(), "Open recordings folder") != nullptr);
    QCOMPARE(rig.window->IMG_WebCam->contextMenuPolicy(), Qt::CustomContextMenu);
    QCOMPARE(rig.window->PNL_Nom_File->contextMenuPolicy(), Qt::CustomContextMenu);
}

void DesktopTest::aChoiceSwitchesTheSourceAndIsSaved() {
    Rig rig(dir_.path());
    rig.activate();
    gui::CameraMenu* tray = CameraMenuOf(rig.window->PPM_Appli);
    // Fills the menu; the camera's entry can only be found and triggered after this.
    EntriesOf(tray);
    EntryOf(tray, "USB Camera (/dev/video0)")->trigger();
    QCOMPARE(rig.switched, std::vector<std::string>{"/dev/video0"});
    // Kept at once, not only at the close.
    QVERIFY2(ReadFile(dir_.filePath("datas.ini")).find("[camera]\nSource=/dev/video0\n") !=
                 std::string::npos,
             ReadFile(dir_.filePath("datas.ini")).c_str());
    QVERIFY(EntriesOf(tray).contains("[x] USB Camera (/dev/video0)"));

    gui::CameraMenu* picture = CameraMenuOf(rig.window->pictureMenu());
    EntriesOf(picture);
    EntryOf(picture, "Test pattern")->trigger();
    // Set before the trigger, because the dialog's answer is fetched while trigger() runs.
    rig.other = "rtsp://cam.local/live";
    EntriesOf(picture);
    EntryOf(picture, "Other...")->trigger();
    rig.other.reset();  // cancelled: nothing changes
    EntriesOf(picture);
    EntryOf(picture, "Other...")->trigger();
    // "Other..." was triggered twice but appears once: the cancelled round never reached the
    // switch.
    QCOMPARE(rig.switched,
             (std::vector<std::string>{"/dev/video0", "test", "rtsp://cam.local/live"}));
    // The address is neither a listed camera nor "test", so the check mark falls on "Other...".
    QVERIFY(EntriesOf(picture).contains("[x] Other..."));
    EntriesOf(picture);
    EntryOf(picture, "First camera found")->trigger();
    // Going back to the first camera found is a switch too, made with an empty source.
    QCOMPARE(rig.switched.back(), "");

    QVERIFY(rig.window->close());
    // The empty value is written out as "Source=", replacing the earlier device.
    QVERIFY(ReadFile(dir_.filePath("datas.ini")).find("[camera]\nSource=\n") != std::string::npos);
    const QString log = LogText(gui::ProgramLog::DefaultPath());
    QVERIFY2(log.contains(" camera chosen: source /dev/video0\n") &&
                 log.contains(" camera chosen: source rtsp://cam.local/live\n"),
             qPrintable(log));
}

void DesktopTest::theCommandLinesSourceIsForItsRunOnly() {
    // The settings are written first and the camera section is appended to them. The inner block
    // closes the stream, so the text is on disk before the rig's session reads the folder.
    WriteSettings(dir_.path(), {}, {});
    {
        std::ofstream out(dir_.filePath("datas.ini").toStdString(), std::ios::app);
        out << "[camera]\nSource=/dev/video0\n";
    }
    Rig rig(dir_.path(), "test");  // as --source test gives it
    rig.activate();
    QVERIFY(EntriesOf(CameraMenuOf(rig.window->PPM_Appli)).contains("[x] Test pattern"));
    // Closing saves the settings, and this is where the run's "test" could wrongly replace the
    // stored /dev/video0.
    QVERIFY(rig.window->close());
    // The settings' camera is the next run's.
    QVERIFY(ReadFile(dir_.filePath("datas.ini")).find("[camera]\nSource=/dev/video0\n") !=
            std::string::npos);
    // A source given at the start is already in use, so the window has no reason to switch to it.
    QVERIFY(rig.switched.empty());
}

void DesktopTest::aSourceThatCannotBeUsedIsSaidAndNotSaved() {
    Rig rig(dir_.path(), "/dev/video0");
    rig.activate();
    // Added after activation; the next EntriesOf picks it up.
    rig.cameras.push_back({"Unplugged", "/dev/gone"});
    gui::CameraMenu* tray = CameraMenuOf(rig.window->PPM_Appli);
    EntriesOf(tray);
    // Has to exist before the trigger, since the error box comes and goes while trigger() runs.
    // `seen` then holds the box's title and text joined by a bar.
    ErrorBoxAnswer answer;
    EntryOf(tray, "Unplugged (/dev/gone)")->trigger();
    QCOMPARE(answer.seen, QString("Vardeno|no device /dev/gone"));
    // The rig threw before changing `current`, so the check mark is still on the old camera.
    QVERIFY(EntriesOf(tray).contains("[x] USB Camera (/dev/video0)"));
    QVERIFY(ReadFile(dir_.filePath("datas.ini")).find("Source=/dev/gone") == std::string::npos);
}

void DesktopTest::noCameraSaysHowToChooseOne() {
    Rig rig(dir_.path());
    rig.activate();
    // Queues a failure for the next grab; the tick called by hand below is what takes it.
    rig.source.pushError("no camera found");
    rig.window->TMR_Refresh_IMGTimer();
    QVERIFY(rig.window->IMG_WebCam->showsNoCamera());
    // The hint is drawn under the words "no camera".
    rig.window->IMG_WebCam->resize(280, 210);
    // The widget is rendered into an image so that its pixels can be read without a screen.
    QImage drawn(rig.window->IMG_WebCam->size(), QImage::Format_RGB32);
    rig.window->IMG_WebCam->render(&drawn);
    QVERIFY(QString(gui::PreviewImage::kChooseCameraHint).contains("Right-click"));
    // Below the words "no camera" and above the status strip.
    const QRgb background = drawn.pixel(0, 100);
    // Counts the pixels in rows 88 to 114 that differ from the one sampled at the left edge. The
    // band holds 27 x 280 = 7560 pixels, and more than 20 must differ, which shows that something
    // is drawn there without tying the test to a font.
    int inked = 0;
    for (int y = 88; y < 115; ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            inked += drawn.pixel(x, y) != background ? 1 : 0;
        }
    }
    // Keeps a picture for a person to look at when VARDENO_TEST_SHOTS names a folder. Otherwise
    // the path lies under /dev/null, the save fails, and its result is ignored on purpose.
    drawn.save(qEnvironmentVariable("VARDENO_TEST_SHOTS", "/dev/null") + "/no-camera.png");
    QVERIFY2(inked > 20, "no hint drawn under the words");
}

// Follows the recordings entries from before the first file to after it, with the rig's opener
// noting what would be opened.
void DesktopTest::recordingsAreOpenedFromTheMenusAndTheFileName() {
    const QString rec = dir_.filePath("rec");
    WriteSettings(dir_.path(), "CBX_JPEG_Size=4\n", "DED_Dest_Folder=" + rec.toStdString() + "\n");
    Rig rig(dir_.path());
    rig.activate();
    TF_Main& w = *rig.window;

    // Nothing recorded yet: the folder is not there, and the user is told so.
    {
        // Limited to this block, so that the answer to the expected box is gone before the rest of
        // the test runs.
        ErrorBoxAnswer answer;
        w.MNI_Open_Recordings->trigger();
        QVERIFY2(answer.seen.contains("is not there"), qPrintable(answer.seen));
    }
    QVERIFY(rig.opened.isEmpty());
    // There is no last file yet, so the entry is present but disabled.
    QVERIFY(!EntryOf(w.pictureMenu(), "Open the last recording's folder")->isEnabled());

    // The click starts recording, and a single tick with a single frame is enough to produce a
    // file.
    w.BTN_Start_Stop_Rec->click();
    rig.source.push(fakes::Pattern(3));
    w.TMR_Refresh_IMGTimer();
    QVERIFY(!w.lastFile().empty());
    const QString file = QString::fromStdString(w.lastFile());
    QVERIFY(QFile::exists(file));

    w.MNI_Open_Recordings->trigger();
    QTest::mouseClick(w.PNL_Nom_File, Qt::LeftButton);
    QTest::mouseClick(w.PNL_Nom_File, Qt::RightButton);  // the menu, not the file
    EntriesOf(w.pictureMenu());
    EntryOf(w.pictureMenu(), "Open the last recording's folder")->trigger();
    // Four actions, three openings: the recordings folder, the file by left click, and the file's
    // own folder. The right click adds nothing.
    QCOMPARE(rig.opened, QStringList({QFileInfo(rec).absoluteFilePath(), file,
                                      QFileInfo(file).absolutePath()}));
}

// Takes one run through its whole life: start, a lost camera, its return, a recorded file and the
// close. It then looks for one log line for each step.
void DesktopTest::theWindowWritesTheHeadlessLogsLines() {
    const QString rec = dir_.filePath("rec");
    WriteSettings(dir_.path(), "CBX_JPEG_Size=4\nEDT_Timer_Refresh=100\n",
                  "DED_Dest_Folder=" + rec.toStdString() + "\n");
    Rig rig(dir_.path());
    rig.activate();
    rig.source.pushError("camera lost: unplugged");
    rig.window->TMR_Refresh_IMGTimer();
    rig.source.pushError("camera lost: unplugged");
    rig.window->TMR_Refresh_IMGTimer();  // counted, not written again
    rig.source.push(fakes::Pattern(1));
    rig.window->TMR_Refresh_IMGTimer();
    rig.window->BTN_Start_Stop_Rec->click();
    rig.source.push(fakes::Pattern(2));
    rig.window->TMR_Refresh_IMGTimer();
    QVERIFY(rig.window->close());

    const QString log = LogText(gui::ProgramLog::DefaultPath());
    // Matches the time at the head of a line: date, "T", time with three digits of milliseconds,
    // and the offset from UTC.
    const QString prefix = R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d )";
    // Paths are escaped because a dot in them would otherwise match any character. The "/?"
    // accepts the folder with or without its closing slash.
    for (const QString& line :
         {"start settings " + QRegularExpression::escape(dir_.path()) +
              "/datas.ini, a frame every 100 ms, not recording, into " +
              QRegularExpression::escape(rec) + "/?",
          QString("camera lost: unplugged"), QString("camera opened: \\d+x\\d+ frames"),
          "file " + QRegularExpression::escape(QString::fromStdString(rig.window->lastFile())),
          QString("stop settings saved")}) {
        // With the multiline option ^ and $ match at each line's ends, so the whole line has to
        // fit and not just a part of it. The order of the lines is not checked.
        const QRegularExpression pattern(prefix + line + "$", QRegularExpression::MultilineOption);
        QVERIFY2(log.contains(pattern), qPrintable(pattern.pattern() + "\n" + log));
    }
    QCOMPARE(log.count("camera lost: unplugged"), 1);
}

// The motion lines come from the session's events as the headless log words them: one
// event that ends, one the close ends; events out's lines keep their part's word.
void DesktopTest::theWindowsLogTellsMotionEventsAndEventsOut() {
    const QString rec = dir_.filePath("rec");
    WriteSettings(dir_.path(),
                  "CBX_JPEG_Size=4\nEDT_Timer_Refresh=100\nEDT_Delay_Avant_Rec=0\n"
                  "EDT_Delay_Apres_Rec=0\n",
                  "DED_Dest_Folder=" + rec.toStdString() + "\n");
    Rig rig(dir_.path());
    rig.activate();
    rig.window->BTN_Start_Stop_Rec_Detect->click();
    // The repeated 3 is a moment without change between two runs of differing pictures. It lets
    // the first event end, while the second, begun by the later pictures, is still open when the
    // window closes.
    for (int seed : {1, 2, 3, 3, 4, 5}) {
        rig.source.push(fakes::Pattern(seed));
    }
    // Six ticks for the six frames, with the clock moved by 100 each time to match
    // EDT_Timer_Refresh.
    for (int i = 0; i < 6; ++i) {
        rig.ticks.advance(100);
        rig.window->TMR_Refresh_IMGTimer();
    }
    // Posted straight to the rig's TextPost, in place of a real hook or broker.
    rig.texts.post(program::TextPost::Kind::EventsInfo, "hook started: notify");
    rig.texts.post(program::TextPost::Kind::EventsWarning, "mqtt broker unreachable");
    const QString logPath = gui::ProgramLog::DefaultPath();
    // QTRY keeps the event loop running until the text is in the log. The window is closed only
    // after that, so the posted lines cannot be lost to the close.
    QTRY_VERIFY(LogText(logPath).contains(" mqtt broker unreachable"));
    QVERIFY(rig.window->close());

    const QString log = LogText(logPath);
    const QString prefix = R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d )";
    const QString day = QRegularExpression::escape(rec) + "/ZIVUD_\\d{4}_\\d\\d_\\d\\d/";
    for (const QString& line :
         {QString("motion event 1 started"), "motion event 1 ended: 2 files in " + day + "D0001/",
          QString("motion event 2 started"),
          "motion event 2 ends with the close: 1 file in " + day + "D0002/",
          QString("hook started: notify"), QString("mqtt broker unreachable")}) {
        const QRegularExpression pattern(prefix + line + "$", QRegularExpression::MultilineOption);
        QVERIFY2(log.contains(pattern), qPrintable(pattern.pattern() + "\n" + log));
    }
    // Two starts and two ends; a fifth line would mean an event was told twice.
    QCOMPARE(log.count(" motion event "), 4);
}

void DesktopTest::logWindowShowsTheLastLinesAndFollowsNewOnes() {
    const QString path = dir_.filePath("state/vardeno/vardeno.log");
    {
        gui::ProgramLog earlier(path);
        for (int i = 0; i < 520; ++i) {
            earlier.line("file", "/rec/earlier-" + std::to_string(i) + ".jpg");
        }
    }
    // A second log on the same path reads the earlier run's lines back from the file, so the
    // window has something to show right after a start.
    gui::ProgramLog log(path);
    QCOMPARE(log.recent().size(), gui::ProgramLog::kShownLines);
    QVERIFY(log.recent().last().endsWith(" file /rec/earlier-519.jpg"));
    gui::LogWindow window(log, nullptr);
    window.show();
    QVERIFY(window.windowTitle().contains("log"));
    QVERIFY(window.text()->isReadOnly());
    // One text block per line, so the block count is the number of lines shown.
    QCOMPARE(window.text()->blockCount(), 500);
    QVERIFY(window.text()->toPlainText().startsWith(log.recent().first()));

    // The control character is to come out as the four visible characters \x01, in the window and
    // in the file alike. The space after it also ends the C++ escape.
    log.line(app::LogLevel::Warning, "storage", "a line\x01 as it comes");
    QVERIFY(window.text()->toPlainText().endsWith(" storage a line\\x01 as it comes"));
    QCOMPARE(window.text()->blockCount(), 500);  // the oldest went
    // Followed to the end.
    QScrollBar* bar = window.text()->verticalScrollBar();
    // The view must have scrolled down with the new line, not just received it.
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(LogText(path).endsWith(" storage a line\\x01 as it comes\n"));
}

void DesktopTest::logIsRotatedAtOneMegabyteThreeKept() {
    const QString path = dir_.filePath("log/vardeno.log");
    gui::ProgramLog log(path);
    // A line is the time (29 characters), " file ", a number of up to four digits, these 1000
    // characters and a newline: about 1040 bytes.
    const std::string text(1000, 'x');
    // About 4.2 MB: the log and its three older files are full, the fourth went.
    for (int i = 0; i < 4200; ++i) {
        log.line("file", std::to_string(i) + text);
    }
    for (const QString& name : {path, path + ".1", path + ".2", path + ".3"}) {
        QVERIFY2(QFileInfo::exists(name), qPrintable(name));
        // Holds for the rotated files too, so a file is set aside before a line would take it over
        // the limit, not after.
        QVERIFY(QFileInfo(name).size() <= gui::ProgramLog::kRotateBytes);
    }
    QVERIFY(!QFileInfo::exists(path + ".4"));
    // A full file can fall short of the limit by less than one line. Lines are about 1040 bytes,
    // so a margin of 1100 is enough; a larger gap would mean the log was rotated too early.
    QVERIFY(QFileInfo(path + ".1").size() > gui::ProgramLog::kRotateBytes - 1100);
    // The newest line in the log, the one before it at the end of .1.
    QVERIFY(LogText(path).contains(" file 4199x"));
    // The space before the 0 and the x after it keep numbers such as 10 or 200 from matching.
    QVERIFY(!LogText(path + ".3").contains(" file 0x"));  // the oldest went
}

// Covers both the choice of where the log goes and what the journal choice changes.
void DesktopTest::logGoesToTheJournalWhenItsSocketIsThere() {
    const QString socket = dir_.filePath("journal-socket");
    QCOMPARE(gui::ProgramLog::SinkHere(socket), gui::ProgramLog::Sink::File);
    // A plain file is enough to stand for the socket here, since nothing connects to it in this
    // check.
    QFile made(socket);
    QVERIFY(made.open(QIODevice::WriteOnly));
    QCOMPARE(gui::ProgramLog::SinkHere(socket), gui::ProgramLog::Sink::Journal);
    // Written to the journal, the lines are still kept for the log window, and no file is made.
    const QString path = dir_.filePath("journal-run/vardeno.log");
    // The sink is passed in, so the result does not depend on whether this machine has a journal.
    gui::ProgramLog log(path, gui::ProgramLog::Sink::Journal);
    log.line("window", "a line for the journal");
    QVERIFY(log.recent().last().endsWith(" window a line for the journal"));
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(log.whereText().contains("journal"));
}

// Needs the built program, because the two starts have to be separate processes that share one
// settings folder.
void DesktopTest::secondStartRaisesTheRunningWindow() {
    // Minimised at launch: with no notification area, the window waits in the taskbar.
    WriteSettings(dir_.path(), "RGP_Mode_Start=1\nEDT_Timer_Refresh=100\n", {});
    // A socket file left by a killed recorder is replaced.
    QFile stale(gui::SingleInstance::SocketPath(dir_.path() + "/"));
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    const QString state = dir_.filePath("state");
    // Sends the log of these processes into the temporary folder, away from the one a real
    // recorder on this machine would use.
    environment.insert("XDG_STATE_HOME", state);
    const QString logPath = state + "/vardeno/vardeno.log";

    QProcess first;
    first.setProcessEnvironment(environment);
    first.start(VARDENO_PROGRAM, {"--config", dir_.path(), "--source", "test"});
    QVERIFY(first.waitForStarted());
    // The second start waits for this line, so that it meets a recorder that is up and not one
    // still starting.
    QTRY_VERIFY_WITH_TIMEOUT(LogText(logPath).contains(" start settings "), 30000);

    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(VARDENO_PROGRAM, {"--config", dir_.path(), "--source", "test"});
    QVERIFY(second.waitForFinished(30000));
    const QString err = second.readAllStandardError();
    // Handing over to the running window counts as success, so the exit code is 0.
    QCOMPARE(second.exitCode(), 0);
    QVERIFY2(err.contains("its window is brought to the front"), qPrintable(err));
    // Polled, because the first process writes this line in its own time and the second may
    // already have ended.
    QTRY_VERIFY_WITH_TIMEOUT(
        LogText(logPath).contains(" window brought to the front by a second start\n"), 10000);

    // A headless second start keeps its message and its exit code.
    QProcess headless;
    headless.setProcessEnvironment(environment);
    headless.start(VARDENO_PROGRAM, {"--headless", "--config", dir_.path(), "--source", "test"});
    QVERIFY(headless.waitForFinished(30000));
    // Unlike the windowed start, this one cannot do its work by raising a window, so it fails with
    // code 2.
    QCOMPARE(headless.exitCode(), 2);
    QVERIFY(headless.readAllStandardError().contains("another recorder"));

    // On Unix this sends SIGTERM; the exit code 0 below shows that the program ends in an orderly
    // way on it.
    first.terminate();
    QVERIFY(first.waitForFinished(30000));
    QCOMPARE(first.exitCode(), 0);
    // Read once the first process has ended, so no late line can be missed. One line only: the
    // headless start did not raise the window.
    QCOMPARE(LogText(logPath).count(" window brought to the front"), 1);
}

void DesktopTest::socketIsMadeOnlyInAPrivateFolder() {
    const QString folder = dir_.filePath("shared") + "/";
    QVERIFY(QDir().mkpath(folder));
    // Gives the group write access, which is the condition the refusal is about.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                      QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup);
    int raised = 0;
    gui::SingleInstance open(
        folder, [&raised] { ++raised; }, nullptr);
    // The refusal is reported through error() and not thrown, and no socket may be left in the
    // folder.
    QVERIFY2(open.error().contains("others may write"), qPrintable(open.error()));
    QVERIFY(!QFileInfo::exists(gui::SingleInstance::SocketPath(folder)));

    // The same folder with access for its owner alone; now the socket is made.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    gui::SingleInstance listening(
        folder, [&raised] { ++raised; }, nullptr);
    QVERIFY2(listening.error().isEmpty(), qPrintable(listening.error()));
    // Only its owner may connect.
    QCOMPARE(QFileInfo(gui::SingleInstance::SocketPath(folder)).permissions() &
                 (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
             QFile::Permissions());
}

void DesktopTest::theSettingsCameraIsUsedAndTheCommandLineWins() {
    WriteSettings(dir_.path(), "EDT_Timer_Refresh=100\n", {});
    {
        // Appended in a block of its own, so the file is closed before the program starts reading
        // it.
        std::ofstream out(dir_.filePath("datas.ini").toStdString(), std::ios::app);
        out << "[camera]\nSource=/dev/vardeno-no-such-camera\n";
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A headless run must manage without a display, so the variables that point to one are taken
    // out. JOURNAL_STREAM, which systemd sets for a service's output, goes too, so the run does
    // not depend on where the tests were started.
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.remove("QT_QPA_PLATFORM");
    environment.remove("JOURNAL_STREAM");
    // The settings' camera: missing, so the grabs fail, but the recorder runs.
    QProcess fromSettings;
    fromSettings.setProcessEnvironment(environment);
    // --duration lets the process end by itself, well within the 30 seconds waited for below.
    fromSettings.start(VARDENO_PROGRAM, {"--headless", "--config", dir_.path(), "--duration", "2"});
    QVERIFY(fromSettings.waitForFinished(30000));
    const QString err = fromSettings.readAllStandardError();
    QCOMPARE(fromSettings.exitCode(), 0);
    // The message names the device from the settings, which proves that the setting was used.
    QVERIFY2(err.contains("/dev/vardeno-no-such-camera"), qPrintable(err));

    // --source wins for its run, and the settings keep their camera.
    QProcess fromCommandLine;
    fromCommandLine.setProcessEnvironment(environment);
    // Same folder and same settings; only --source differs, so a camera that opens can only be due
    // to the command line.
    fromCommandLine.start(VARDENO_PROGRAM, {"--headless", "--config", dir_.path(), "--source",
                                            "test", "--duration", "2"});
    QVERIFY(fromCommandLine.waitForFinished(30000));
    const QString out = fromCommandLine.readAllStandardOutput();
    QCOMPARE(fromCommandLine.exitCode(), 0);
    QVERIFY2(out.contains(" camera opened: "), qPrintable(out));
    QVERIFY(ReadFile(dir_.filePath("datas.ini")).find("Source=/dev/vardeno-no-such-camera\n") !=
            std::string::npos);
}

// Supplies main() with a QApplication, which the widgets need, and runs the test object.
QTEST_MAIN(DesktopTest)
#include "DesktopTest.moc"
