// The vardeno program itself: headless recording from the test camera, upload
// to a loopback FTP server, signals, and the command line's errors.

#include <signal.h>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <memory>
#include <sstream>

#include "GuiTestSupport.h"

using namespace vardeno::testing;

namespace {

// Runs the built program as a child process and judges it by its exit code, its two output streams
// and the files it leaves. Each recording test writes datas.ini into a temporary folder and starts
// the program on it with a chosen environment. Runs that end by themselves, after a duration or a
// command line error, go through RunProgram. The others keep their QProcess, poll the output for a
// marker such as " file " or " start ", and then send a signal and check how the program closed.
struct Run {
    // The starting values describe a failed run, so a Run that was never filled in cannot pass for
    // a success.
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QString out;
    QString err;
};

// For runs that end by themselves. While it waits, QProcess keeps emptying both pipes into its
// buffers, so a long log cannot block the program; the texts are fetched in one go at the end.
Run RunProgram(const QStringList& arguments, const QProcessEnvironment& environment) {
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(VARDENO_PROGRAM, arguments);
    program.waitForFinished(60000);
    return {program.exitCode(), program.exitStatus(), program.readAllStandardOutput(),
            program.readAllStandardError()};
}

}  // namespace

// One object runs all the tests, so they share dir_, and what one test leaves there is seen by the
// next. That is why each test that depends on settings writes its own datas.ini first.
class ProgramTest : public QObject {
    Q_OBJECT

  private slots:
    void init() { QVERIFY(dir_.isValid()); }
    void headlessRecordsUntilSigterm();
    void headlessMotionEventCountsTheFilesOfItsFolder();
    void headlessUploadsToTheServer();
    void headlessSettingsThatCannotBeSaved();
    void headlessLogTellsEachConditionOnce();
    void headlessKeepsRecordingWhenItsReaderGoes();
    void headlessRecordOptionIsForThisRunOnly();
    void killedRunsLoseNoRecording();
    void windowRecordsAndClosesAfterItsDuration();
    void windowClosesOnSigterm();
    void commandLineErrors();
    void secondRecorderOnTheSameSettingsFolderSaysSoAndExits();
    void listSources();

  private:
    QTemporaryDir dir_;
};

void ProgramTest::headlessRecordsUntilSigterm() {
    const QString rec = dir_.filePath("rec");
    WriteSettings(dir_.path(), "RGP_Rec_Launch=1\nEDT_Timer_Refresh=100\nCBX_JPEG_Size=3\n",
                  "DED_Dest_Folder=" + rec.toStdString() + "\n");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With no display and no platform named, the run shows that headless recording needs neither.
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.remove("QT_QPA_PLATFORM");
    // With this variable naming its error stream, the program starts its lines with a priority
    // such as <6>, and the pattern below, which wants the timestamp at the start of the line,
    // would not match.
    environment.remove("JOURNAL_STREAM");
    environment.insert("TZ", "Asia/Kolkata");  // a UTC offset with minutes

    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(VARDENO_PROGRAM, {"--headless", "--config", dir_.path(), "--source", "test"});
    QVERIFY(program.waitForStarted());
    QString out;
    QDeadlineTimer deadline(60000);
    // Ends at three file lines, at the deadline or when the program dies, whichever comes first;
    // the check after the loop tells success from the other two.
    while (out.count(" file ") < 3 && !deadline.hasExpired() &&
           program.state() == QProcess::Running) {
        program.waitForReadyRead(500);
        out += program.readAllStandardOutput();
    }
    QVERIFY2(out.count(" file ") >= 3, qPrintable(out + program.readAllStandardError()));
    program.terminate();  // SIGTERM
    QVERIFY(program.waitForFinished(30000));
    // Fetches the lines written during the close, which the checks of the signal and of the last
    // line need.
    out += program.readAllStandardOutput();
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);

    // One timestamped line per file, local time with its UTC offset, each naming a
    // file that is there.
    const QRegularExpression fileLine(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\+05:30 file (.+\.jpg)$)",
        QRegularExpression::MultilineOption);
    // Counts whole lines that match, so a file line with a malformed time or offset is left out
    // and the total can fall below three.
    int files = 0;
    for (auto it = fileLine.globalMatch(out); it.hasNext(); ++files) {
        const QString path = it.next().captured(1);
        QVERIFY2(path.startsWith(rec) && QFile::exists(path), qPrintable(path));
    }
    QVERIFY(files >= 3);
    QVERIFY(out.contains(" signal SIGTERM"));
    QVERIFY2(out.contains(" camera opened: "), qPrintable(out));
    QVERIFY2(out.endsWith(" stop settings saved\n"), qPrintable(out));
    // The close sequence saved every key.
    const std::string saved = ReadFile(dir_.filePath("datas.ini"));
    // The first three keys were in the file the test wrote. The last two were not, so they can
    // only come from the program's own save.
    for (const char* key : {"RGP_Rec_Launch=1", "EDT_Timer_Refresh=100", "CBX_JPEG_Size=3",
                            "EDT_Delay_Apres_Rec=20", "EDT_FTP_Password="}) {
        QVERIFY2(saved.find(key) != std::string::npos, key);
    }
}

// A camera slower than the tick (3 frames a second, a tick every 100 ms) whose every frame
// is motion: the event runs to the close, and its line counts the files its folder holds,
// the last of them told before it.
void ProgramTest::headlessMotionEventCountsTheFilesOfItsFolder() {
    // The snow pattern changes with each frame and the threshold is 1, so each frame counts as
    // motion. The delay of 60 after the last motion keeps the event open until the run closes.
    const QString rec = dir_.filePath("motion");
    WriteSettings(dir_.path(),
                  "RGP_Rec_Launch=2\nEDT_Timer_Refresh=100\nCBX_JPEG_Size=4\nEDT_Seuil_Detect=1\n"
                  "EDT_Delay_Avant_Rec=0\nEDT_Delay_Apres_Rec=60\n",
                  "DED_Dest_Folder=" + rec.toStdString() + "\n");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("JOURNAL_STREAM");
    // At 3 frames a second for 3 seconds the source gives about nine frames against some thirty
    // ticks, so most ticks find no new frame. A count of ticks instead of files would be far too
    // high.
    const Run run =
        RunProgram({"--headless", "--config", dir_.path(), "--duration", "3", "--source",
                    "gst:videotestsrc pattern=snow is-live=true ! video/x-raw,width=160,height=120,"
                    "framerate=3/1"},
                   environment);
    QCOMPARE(run.exitCode, 0);
    const QRegularExpression summary(
        R"( motion event 1 ends with the close: (\d+) files? in (.+/)\n)");
    // The first capture is the number the program claims, the second the event's folder with its
    // closing slash.
    const QRegularExpressionMatch match = summary.match(run.out);
    QVERIFY2(match.hasMatch(), qPrintable(run.out + run.err));
    const QString folder = match.captured(2);
    const int files =
        static_cast<int>(QDir(folder).entryList({QStringLiteral("I_*.jpg")}, QDir::Files).size());
    QVERIFY2(files >= 3, qPrintable(run.out));
    QCOMPARE(match.captured(1).toInt(), files);
    // Every file line of the event comes before its summary.
    QCOMPARE(static_cast<int>(run.out.left(match.capturedStart()).count(" file " + folder)), files);
}

void ProgramTest::headlessUploadsToTheServer() {
    const QString root = dir_.filePath("server");
    QDir().mkpath(root);
    FtpServer server(root, "cam", "secret");
    QVERIFY(server.waitReady());
    WriteSettings(
        dir_.path(), "RGP_Rec_Launch=1\nEDT_Timer_Refresh=200\nCBX_JPEG_Size=4\nCKB_Use_FTP=1\n",
        "DED_Dest_Folder=" + dir_.filePath("rec").toStdString() + "\nEDT_FTP_Server_Name=" +
            server.address().toStdString() + "\nEDT_FTP_Login=cam\nEDT_FTP_Password=secret\n");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Four seconds at a tick of 200 ms give about twenty ticks, enough for at least one picture to
    // be recorded and sent before the close.
    const Run run =
        RunProgram({"--headless", "--config", dir_.path(), "--source", "test", "--duration", "4"},
                   environment);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(" ftp Connected."), qPrintable(run.out));
    QVERIFY(run.out.contains(" upload "));
    int uploaded = 0;
    // The step calls next() only to move on, since the path is not needed. Subfolders are searched
    // because the server's tree follows that of the recordings.
    for (QDirIterator it(root, {"*.jpg"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();
         it.next()) {
        ++uploaded;
    }
    QVERIFY2(uploaded >= 1, qPrintable(run.out));
    // The password went to the file protected, never in the clear.
    QVERIFY(ReadFile(dir_.filePath("datas.ini")).find("=secret") == std::string::npos);
}

namespace {

// Reads both streams of the running program until the chosen one holds `needle`.
bool WaitFor(QProcess& program, QString& out, QString& err, const QString& needle, bool inErr) {
    QDeadlineTimer deadline(60000);
    while (!(inErr ? err : out).contains(needle) && !deadline.hasExpired() &&
           program.state() == QProcess::Running) {
        program.waitForReadyRead(200);
        out += program.readAllStandardOutput();
        err += program.readAllStandardError();
    }
    return (inErr ? err : out).contains(needle);
}

}  // namespace

// As root no folder can be made unwritable by its mode: /proc takes no new entries.
void ProgramTest::headlessSettingsThatCannotBeSaved() {
    const QString home = dir_.filePath("home");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The default pictures folder is looked up from the home folder. The separate configuration
    // folder keeps the account's own folder settings from naming another one.
    environment.insert("HOME", home);
    environment.insert("XDG_CONFIG_HOME", dir_.filePath("config"));
    // The shell computes the device and inode of its error stream and then replaces itself with
    // the program through exec. The process id stays the same, so terminate() reaches the program
    // and not a shell around it.
    QProcess program;
    program.setProcessEnvironment(environment);
    // As systemd starts a service: JOURNAL_STREAM names the stream standard error is.
    program.start("/bin/sh", {"-c",
                              "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec \"$0\" "
                              "\"$@\"",
                              VARDENO_PROGRAM, "--headless", "--config", "/proc/x", "--source",
                              "test", "--record", "continuous"});
    QVERIFY(program.waitForStarted());
    Run run;
    // A file line shows that recording goes on although the settings have nowhere to go.
    QVERIFY2(WaitFor(program, run.out, run.err, " file ", false), qPrintable(run.out + run.err));
    program.terminate();
    QVERIFY(program.waitForFinished(30000));
    run.out += program.readAllStandardOutput();
    run.err += program.readAllStandardError();
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    // The program ends in order, but its exit code reports that the save failed.
    QCOMPARE(program.exitCode(), 1);
    const QString said =
        "The settings cannot be saved to /proc/x/datas.ini: No such file or directory.";
    // Said once as a warning when loading, once as an error at the close.
    QCOMPARE(run.err.count(said), 2);
    // The number in angle brackets is the syslog priority systemd reads from a line: 4 is a
    // warning, 3 an error and 6 information. The non-space run after it is the timestamp.
    QVERIFY2(run.err.contains(
                 QRegularExpression("^<4>\\S+ settings " + QRegularExpression::escape(said) + "$",
                                    QRegularExpression::MultilineOption)),
             qPrintable(run.err));
    QVERIFY2(run.err.contains(
                 QRegularExpression("^<3>\\S+ stop " + QRegularExpression::escape(said) + "$",
                                    QRegularExpression::MultilineOption)),
             qPrintable(run.err));
    QVERIFY(!run.out.contains("settings saved"));
    // The defaults, not zeros: a frame every 200 ms, into the pictures folder.
    QVERIFY2(run.out.startsWith("<6>"), qPrintable(run.out));
    QVERIFY2(run.out.contains("a frame every 200 ms, recording (--record), into " + home +
                              "/Pictures/Vardeno/"),
             qPrintable(run.out));
    // The folder named in the start line must also hold pictures, so the default is used and not
    // merely printed.
    int files = 0;
    for (QDirIterator it(home + "/Pictures/Vardeno", {"*.jpg"}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext(); it.next()) {
        ++files;
    }
    QVERIFY(files >= 1);
}

// A failing destination, a camera that is lost and comes back, an unreachable
// server: each condition once on the error stream when it starts, its end with
// its count on the output, what still fails at the close said with its count.
void ProgramTest::headlessLogTellsEachConditionOnce() {
    const QString blocked = dir_.filePath("blocked");
    // The temporary stream is closed at the end of this statement, so the file is in place before
    // the program starts. A path that goes through it fails with "Not a directory".
    std::ofstream(blocked.toStdString()) << "a file where the folder should be";
    // FreePort() closes its probe before it returns, so nothing listens on that port and each
    // upload attempt is refused.
    WriteSettings(dir_.path(),
                  "RGP_Rec_Launch=1\nEDT_Timer_Refresh=100\nCBX_JPEG_Size=4\nCKB_Use_FTP=1\n",
                  "DED_Dest_Folder=" + blocked.toStdString() +
                      "\nEDT_FTP_Server_Name=127.0.0.1:" + std::to_string(FreePort()) + "\n");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("JOURNAL_STREAM");
    QProcess program;
    program.setProcessEnvironment(environment);
    // 3 s of frames, then the end of the stream: the camera is lost, then reopened.
    program.start(VARDENO_PROGRAM,
                  {"--headless", "--config", dir_.path(), "--source",
                   "gst:videotestsrc num-buffers=30 ! video/x-raw,width=160,height=120,"
                   "framerate=10/1"});
    QVERIFY(program.waitForStarted());
    QString out;
    QString err;
    QVERIFY2(WaitFor(program, out, err, " save cannot write ", true), qPrintable(out + err));
    QVERIFY2(WaitFor(program, out, err, "Not a directory", true), qPrintable(err));
    // With the file gone the folder can be made, which ends the failing saves while the program
    // runs.
    QFile::remove(blocked);
    QVERIFY2(WaitFor(program, out, err, " save recording again after ", false),
             qPrintable(out + err));
    QVERIFY2(WaitFor(program, out, err, " ftp Upload failed: ", true), qPrintable(out + err));
    // The source ends after 30 frames at 10 a second, so the first loss comes about 3 seconds into
    // the stream, and again after each reopening.
    QVERIFY2(WaitFor(program, out, err, " camera lost: ", true), qPrintable(out + err));
    QVERIFY2(WaitFor(program, out, err, " camera frames again after ", false),
             qPrintable(out + err));
    ::kill(static_cast<pid_t>(program.processId()), SIGHUP);  // the terminal closed
    QVERIFY(program.waitForFinished(30000));
    out += program.readAllStandardOutput();
    err += program.readAllStandardError();
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(out.contains(" signal SIGHUP"));
    QVERIFY2(out.endsWith(" stop settings saved\n"), qPrintable(out));

    // With a tick of 100 ms many saves fail before the file is removed. One line for all of them
    // is what the count checks; the number of failures stands in the line that ends the condition.
    QCOMPARE(err.count(" save "), 1);
    QVERIFY2(out.contains(QRegularExpression(" save recording again after \\d+ failed saves\n")),
             qPrintable(out));
    QCOMPARE(err.count(" ftp Upload failed: "), 1);
    QVERIFY2(err.contains(QRegularExpression(" ftp still failing at the close, seen \\d+ times")),
             qPrintable(err));
    // Every loss of the camera is told once and ends once, or is still on at the close.
    QVERIFY2(!err.contains("camera camera"), qPrintable(err));
    // Debug builds also trace the capture's phases ("capture: Playing -> Retrying: camera
    // lost: ..."): only the log's own lines count.
    const int lost = static_cast<int>(err.count(QRegularExpression(
        "^(?!capture: )[^\n]* camera lost: ", QRegularExpression::MultilineOption)));
    // Each of these lines ends one loss of the camera.
    const int back = static_cast<int>(
        out.count(QRegularExpression(" camera frames again after \\d+ failed grabs\n")));
    const int atClose = static_cast<int>(err.count(" camera still failing at the close"));
    // The camera may be lost several times before the signal arrives, so the sum is checked and
    // not a fixed number. For example, three losses go with two returns and one line at the close,
    // or with three returns and none.
    QCOMPARE(lost, back + atClose);
    // Information never goes to the error stream, nor failures to the output.
    QVERIFY(!err.contains(" file ") && !err.contains(" start "));
    QVERIFY(!out.contains("cannot write") && !out.contains("Upload failed"));
}

// A log reader that goes away (| head -2) neither stops the recording nor the
// close sequence.
void ProgramTest::headlessKeepsRecordingWhenItsReaderGoes() {
    const QString rec = dir_.filePath("rec");
    WriteSettings(dir_.path(), "RGP_Rec_Launch=1\nEDT_Timer_Refresh=100\nCBX_JPEG_Size=4\n",
                  "DED_Dest_Folder=" + rec.toStdString() + "\n");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("JOURNAL_STREAM");
    QProcess program;
    QProcess reader;  // as `| head -n 2`: takes two lines and goes
    program.setProcessEnvironment(environment);
    // Must be set before either process starts. From then on the program's output goes to the
    // reader, so this test follows the run by its files and its error stream.
    program.setStandardOutputProcess(&reader);
    reader.start("/usr/bin/head", {"-n", "2"});
    program.start(VARDENO_PROGRAM, {"--headless", "--config", dir_.path(), "--source", "test"});
    QVERIFY(program.waitForStarted());
    QVERIFY(reader.waitForFinished(30000));
    QCOMPARE(QString(reader.readAllStandardOutput()).count('\n'), 2);
    // Recording goes on long after the reader went.
    const auto files = [&rec] {
        int n = 0;
        for (QDirIterator it(rec, {"*.jpg"}, QDir::Files, QDirIterator::Subdirectories);
             it.hasNext(); it.next()) {
            ++n;
        }
        return n;
    };
    // Also ends when the program stops, so that a dead program is reported by the next check at
    // once and not after a minute.
    QTRY_VERIFY_WITH_TIMEOUT(files() >= 10 || program.state() != QProcess::Running, 60000);
    QCOMPARE(program.state(), QProcess::Running);
    program.terminate();
    QVERIFY(program.waitForFinished(30000));
    const QString err = program.readAllStandardError();
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    // The write to the closed pipe must come back as an error that the program logs; a process
    // that leaves SIGPIPE at its default would be ended by it.
    QVERIFY2(err.contains(" log standard output lost (Broken pipe)"), qPrintable(err));
    // The close sequence ran: the keys the file lacked are in it now.
    QVERIFY(ReadFile(dir_.filePath("datas.ini")).find("EDT_FTP_Password=") != std::string::npos);
}

void ProgramTest::headlessRecordOptionIsForThisRunOnly() {
    const QString rec = dir_.filePath("rec");
    WriteSettings(dir_.path(), "RGP_Rec_Launch=0\nEDT_Timer_Refresh=100\nCBX_JPEG_Size=4\n",
                  "DED_Dest_Folder=" + rec.toStdString() + "\n");
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    Run run;
    {
        // The block ends the first process before the settings are written again for the next run.
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(VARDENO_PROGRAM, {"--headless", "--config", dir_.path(), "--source", "test",
                                        "--record", "continuous"});
        QVERIFY(program.waitForStarted());
        QVERIFY2(WaitFor(program, run.out, run.err, " file ", false),
                 qPrintable(run.out + run.err));
        program.terminate();
        QVERIFY(program.waitForFinished(30000));
        run.out += program.readAllStandardOutput();
        QCOMPARE(program.exitCode(), 0);
    }
    QVERIFY2(run.out.contains(", recording (--record)"), qPrintable(run.out));
    // The close has saved the settings, and the file still holds 0: the option changed this run
    // and not the stored choice.
    QVERIFY(ReadFile(dir_.filePath("datas.ini")).find("RGP_Rec_Launch=0") != std::string::npos);

    // Recording at launch in the file, off for this run.
    WriteSettings(dir_.path(), "RGP_Rec_Launch=1\nEDT_Timer_Refresh=100\nCBX_JPEG_Size=4\n",
                  "DED_Dest_Folder=" + rec.toStdString() + "\n");
    // The opposite case: the file asks for recording and the option forbids it. One second is ten
    // ticks, so a missing file line is not for lack of time.
    run = RunProgram({"--headless", "--config", dir_.path(), "--source", "test", "--record", "off",
                      "--duration", "1"},
                     environment);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(", not recording (--record)"), qPrintable(run.out));
    QVERIFY(!run.out.contains(" file "));
    QVERIFY(ReadFile(dir_.filePath("datas.ini")).find("RGP_Rec_Launch=1") != std::string::npos);

    // Uses the file as the previous run left it, with recording at launch still set, so the option
    // has to win over it once more.
    run = RunProgram({"--headless", "--config", dir_.path(), "--source", "test", "--record",
                      "motion", "--duration", "1"},
                     environment);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(", recording after detection (--record)"), qPrintable(run.out));
}

// Recording with uploads, killed (SIGKILL) again and again at fixed moments,
// first while the server cannot be reached and then while it is uploading; a
// last run that only uploads sends every file that was left, byte for byte.
void ProgramTest::killedRunsLoseNoRecording() {
    // A folder of its own, so that the recordings compared at the end are those of this test
    // alone.
    QTemporaryDir dir;
    const QString rec = dir.filePath("rec");
    const QString root = dir.filePath("server");
    QDir().mkpath(root);
    FtpServer server(root, "cam", "secret");
    QVERIFY(server.waitReady());
    // Called before each run with the server to use. Recording is on for the runs that are killed
    // and off for the last one, which must only send.
    const auto settings = [&](bool recording, const QString& host) {
        WriteSettings(dir.path(),
                      std::string("RGP_Rec_Launch=") + (recording ? "1" : "0") +
                          "\nEDT_Timer_Refresh=50\nCBX_JPEG_Size=4\nCKB_Use_FTP=1\n",
                      "DED_Dest_Folder=" + rec.toStdString() + "\nEDT_FTP_Server_Name=" +
                          host.toStdString() + "\nEDT_FTP_Login=cam\nEDT_FTP_Password=secret\n");
    };
    const QStringList arguments{"--headless", "--config", dir.path(), "--source", "test"};
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");

    struct Kill {
        bool serverReachable;
        // Counted from the moment the test reads the first file line. With a tick of 50 ms, 170 is
        // three ticks and 20 ms, 830 sixteen ticks and 30 ms, and 910 eighteen ticks and 10 ms.
        int afterFirstFileMs;
    };
    // Nothing listens on port 1: the first runs build up a backlog.
    // Delays that are no multiple of the tick, so the kills fall at different steps of it.
    const Kill kills[] = {{false, 170}, {false, 830}, {true, 130}, {true, 470}, {true, 910}};
    // Set at the first run that reaches the server. Later runs are not checked for a backlog,
    // because how much they find depends on how far the uploads got before the kill.
    bool backlogNamed = false;
    for (const Kill& kill : kills) {
        settings(true, kill.serverReachable ? server.address() : QString("127.0.0.1:1"));
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(VARDENO_PROGRAM, arguments);
        QVERIFY(program.waitForStarted());
        QString out;
        QDeadlineTimer deadline(30000);
        while (!out.contains(" file ") && !deadline.hasExpired() &&
               program.state() == QProcess::Running) {
            program.waitForReadyRead(100);
            out += program.readAllStandardOutput();
        }
        QVERIFY2(out.contains(" file "), qPrintable(out + program.readAllStandardError()));
        if (kill.serverReachable && !backlogNamed) {
            // What the unreachable runs left is named at start.
            QVERIFY2(QRegularExpression(R"( backlog \d+ files? waiting\n)").match(out).hasMatch(),
                     qPrintable(out));
            backlogNamed = true;
        }
        // Serves as the delay and as a check: it must time out, since a return of true would mean
        // the program ended before it was killed.
        QVERIFY(!program.waitForFinished(kill.afterFirstFileMs));
        program.kill();  // SIGKILL
        QVERIFY(program.waitForFinished(10000));
        // QProcess reports death by a signal as a crash, which shows that no orderly close took
        // place.
        QCOMPARE(program.exitStatus(), QProcess::CrashExit);
    }

    // Taken after the last kill. The paths are relative because the server keeps the same tree
    // under its own root.
    QStringList recorded;
    for (QDirIterator it(rec, {"*.jpg"}, QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();) {
        recorded << QDir(rec).relativeFilePath(it.next());
    }
    // Each of the five runs was killed only after it had told of at least one file.
    QVERIFY(recorded.size() >= 5);
    // A file that has not reached the server reads as an empty text and so differs from its
    // recording; a partly sent one differs as well.
    const auto allSent = [&] {
        for (const QString& file : recorded) {
            if (ReadFile(root + "/" + file) != ReadFile(rec + "/" + file)) {
                return false;
            }
        }
        return true;
    };
    // With recording off no new pictures are added, so the list taken above stays complete.
    settings(false, server.address());
    QProcess last;
    last.setProcessEnvironment(environment);
    last.start(VARDENO_PROGRAM, arguments);
    QVERIFY(last.waitForStarted());
    QString out;
    // Stopped only once its signal handlers are in place.
    QTRY_VERIFY_WITH_TIMEOUT((out += last.readAllStandardOutput()).contains(" start "), 30000);
    // The result is kept and not checked here, so that the program is closed in order first and
    // the loop below can name the file that differs.
    const bool sentInTime =
        QTest::qWaitFor(allSent, 20000);  // the checks below say what is missing
    last.terminate();
    QVERIFY(last.waitForFinished(30000));
    QCOMPARE(last.exitStatus(), QProcess::NormalExit);
    QCOMPARE(last.exitCode(), 0);
    out += last.readAllStandardOutput();
    // Compares once more after the close and reports the sizes on both sides with the program's
    // log, which tells a missing file from a cut or doubled one.
    for (const QString& file : recorded) {
        const std::string sent = ReadFile(root + "/" + file);
        QVERIFY2(sent == ReadFile(rec + "/" + file),
                 qPrintable(file +
                            QString(" sent %1 bytes of %2; ")
                                .arg(sent.size())
                                .arg(ReadFile(rec + "/" + file).size()) +
                            out));
    }
    // Comes last because it says least. It still fails when the files were completed only during
    // the close and not within the 20 seconds.
    QVERIFY(sentInTime);
}

void ProgramTest::windowRecordsAndClosesAfterItsDuration() {
    const QString rec = dir_.filePath("rec");
    WriteSettings(dir_.path(), "RGP_Rec_Launch=1\nEDT_Timer_Refresh=100\nCBX_JPEG_Size=4\n",
                  "DED_Dest_Folder=" + rec.toStdString() + "\n");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Qt's offscreen platform gives the program its window without a display.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    const Run run =
        RunProgram({"--config", dir_.path(), "--source", "test", "--duration", "3"}, environment);
    QCOMPARE(run.status, QProcess::NormalExit);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    int files = 0;
    for (QDirIterator it(rec, {"*.jpg"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();
         it.next()) {
        ++files;
    }
    QVERIFY(files >= 1);
    // Closing ran the close sequence: every key is in the file.
    const std::string saved = ReadFile(dir_.filePath("datas.ini"));
    // Neither key was written by the test, so both come from the program's save; the 5 is its
    // default.
    QVERIFY(saved.find("EDT_Delay_Avant_Rec=5") != std::string::npos);
    QVERIFY(saved.find("EDT_FTP_Server_Name=") != std::string::npos);
}

void ProgramTest::windowClosesOnSigterm() {
    // An unusual value in a file with one key: it can be recognised later, and the keys that
    // appear beside it are the program's work.
    WriteSettings(dir_.path(), "EDT_Seuil_Detect=9\n", {});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(VARDENO_PROGRAM, {"--config", dir_.path(), "--source", "test"});
    QVERIFY(program.waitForStarted());
    // Activation has run once the file holds every key.
    QTRY_VERIFY_WITH_TIMEOUT(
        ReadFile(dir_.filePath("datas.ini")).find("EDT_FTP_Password=") != std::string::npos, 30000);
    // With the file removed after activation, the one found at the end must have been written by
    // the close, and its 9 must come from the program's memory.
    QFile::remove(dir_.filePath("datas.ini"));
    program.terminate();
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    // Saved again by the close sequence.
    QVERIFY(ReadFile(dir_.filePath("datas.ini")).find("EDT_Seuil_Detect=9") != std::string::npos);
}

void ProgramTest::commandLineErrors() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("QT_QPA_PLATFORM");
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");

    // Without a display the window cannot open. The program must say so in a single line that
    // names the way out, not in the longer output of a failed Qt start.
    Run run = RunProgram({"--config", dir_.path()}, environment);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains("--headless") && run.err.count('\n') == 1, qPrintable(run.err));

    run = RunProgram({"--frobnicate"}, environment);
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.err,
             QStringLiteral("vardeno: unknown option '--frobnicate' (see vardeno --help)\n"));

    run = RunProgram({"--headless", "--source"}, environment);
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.err,
             QStringLiteral("vardeno: missing value after '--source' (see vardeno --help)\n"));

    // The value starts with a dash, yet the complaint must be about the duration.
    run = RunProgram({"--headless", "--duration", "-3"}, environment);
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.err.contains("--duration"));

    run = RunProgram({"--headless", "--config", dir_.path(), "--source", "nosuch:thing"},
                     environment);
    QCOMPARE(run.exitCode, 2);
    QVERIFY(!run.err.isEmpty());

    run = RunProgram({"--headless", "--record", "always"}, environment);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains("--record: give off, continuous or motion"), qPrintable(run.err));

    // There is no display here either, so this also shows that the misuse of the option is
    // reported before the missing display.
    run = RunProgram({"--record", "motion"}, environment);
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.err.contains("--record is for --headless runs"));

    // Both information options must work without a display and without settings.
    run = RunProgram({"--version"}, environment);
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.startsWith("vardeno "));

    run = RunProgram({"--help"}, environment);
    QCOMPARE(run.exitCode, 0);
    for (const char* option :
         {"--config", "--source", "--headless", "--duration", "--record", "--list-sources"}) {
        QVERIFY(run.out.contains(option));
    }
}

void ProgramTest::secondRecorderOnTheSameSettingsFolderSaysSoAndExits() {
    WriteSettings(dir_.path(), "EDT_Timer_Refresh=100\n", {});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess first;
    first.setProcessEnvironment(environment);
    first.start(VARDENO_PROGRAM, {"--headless", "--config", dir_.path(), "--source", "test"});
    QVERIFY(first.waitForStarted());
    QString out;
    QDeadlineTimer deadline(60000);
    // The start line shows that the first program is up and holds the folder; a second one started
    // earlier could win the race for it.
    while (!out.contains(" start ") && !deadline.hasExpired() &&
           first.state() == QProcess::Running) {
        first.waitForReadyRead(500);
        out += first.readAllStandardOutput();
    }
    QVERIFY2(out.contains(" start "), qPrintable(out + first.readAllStandardError()));
    // Taken while the first program runs, to compare with after the two refused starts.
    const std::string settings = ReadFile(dir_.filePath("datas.ini"));

    // The message must name the process that holds the folder, so the id of the first program is
    // part of the expected text.
    const QString expected = "another recorder (process " + QString::number(first.processId()) +
                             ") uses the settings folder " + dir_.path() + "/";
    for (const QStringList& front :
         {QStringList{"--headless"}, QStringList{}}) {  // headless and with the window
        // The duration of one second is there for the case of failure: a second program that was
        // let in would end by itself.
        const Run second = RunProgram(
            front + QStringList{"--config", dir_.path(), "--source", "test", "--duration", "1"},
            environment);
        QCOMPARE(second.status, QProcess::NormalExit);
        QCOMPARE(second.exitCode, 2);
        QVERIFY2(second.err.contains(expected) && second.err.count('\n') == 1,
                 qPrintable(second.err));
        QVERIFY(second.out.isEmpty());
    }
    QCOMPARE(ReadFile(dir_.filePath("datas.ini")), settings);  // the second one touched nothing

    // Killed outright, the first leaves the lock file, but the kernel has let go of the lock.
    first.kill();
    // The kill leaves the program no chance to remove its lock file, so the file's presence alone
    // must not keep the third run out.
    QVERIFY(first.waitForFinished(30000));
    QVERIFY(QFile::exists(dir_.filePath("vardeno.lock")));
    const Run third =
        RunProgram({"--headless", "--config", dir_.path(), "--source", "test", "--duration", "1"},
                   environment);
    QVERIFY2(third.exitCode == 0, qPrintable(third.err));
}

// Holds on machines with and without cameras: the list may not be empty, and its first line
// decides which form is expected.
void ProgramTest::listSources() {
    const Run run = RunProgram({"--list-sources"}, QProcessEnvironment::systemEnvironment());
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
    // With no camera it says so; with cameras, each line starts with a device path or "-".
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    if (!lines.constFirst().startsWith("no cameras found")) {
        for (const QString& line : lines) {
            // A source without a device path has a dash and a space in its place, so each line can
            // be told from a stray message.
            QVERIFY2(line.startsWith('/') || line.startsWith("- "), qPrintable(line));
        }
    }
}

// Makes the application object and runs the private slots in the order of their declaration, with
// init() before each.
QTEST_MAIN(ProgramTest)
#include "ProgramTest.moc"
