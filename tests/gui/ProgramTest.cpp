// The vardeno program itself: headless recording from the test camera, upload
// to a loopback FTP server, signals, and the command line's errors.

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

struct Run {
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QString out;
    QString err;
};

Run RunProgram(const QStringList& arguments, const QProcessEnvironment& environment) {
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(VARDENO_PROGRAM, arguments);
    program.waitForFinished(60000);
    return {program.exitCode(), program.exitStatus(), program.readAllStandardOutput(),
            program.readAllStandardError()};
}

}  // namespace

class ProgramTest : public QObject {
    Q_OBJECT

  private slots:
    void init() { QVERIFY(dir_.isValid()); }
    void headlessRecordsUntilSigterm();
    void headlessUploadsToTheServer();
    void killedRunsLoseNoRecording();
    void windowRecordsAndClosesAfterItsDuration();
    void windowClosesOnSigterm();
    void commandLineErrors();

  private:
    QTemporaryDir dir_;
};

void ProgramTest::headlessRecordsUntilSigterm() {
    const QString rec = dir_.filePath("rec");
    WriteSettings(dir_.path(), "RGP_Rec_Launch=1\nEDT_Timer_Refresh=100\nCBX_JPEG_Size=3\n",
                  "DED_Dest_Folder=" + rec.toStdString() + "\n");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.remove("QT_QPA_PLATFORM");

    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(VARDENO_PROGRAM, {"--headless", "--config", dir_.path(), "--source", "test"});
    QVERIFY(program.waitForStarted());
    QString out;
    QDeadlineTimer deadline(60000);
    while (out.count(" file ") < 3 && !deadline.hasExpired() &&
           program.state() == QProcess::Running) {
        program.waitForReadyRead(500);
        out += program.readAllStandardOutput();
    }
    QVERIFY2(out.count(" file ") >= 3, qPrintable(out + program.readAllStandardError()));
    program.terminate();  // SIGTERM
    QVERIFY(program.waitForFinished(30000));
    out += program.readAllStandardOutput();
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);

    // One timestamped line per file, each naming a file that is there.
    const QRegularExpression fileLine(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} file (.+\.jpg)$)",
                                      QRegularExpression::MultilineOption);
    int files = 0;
    for (auto it = fileLine.globalMatch(out); it.hasNext(); ++files) {
        const QString path = it.next().captured(1);
        QVERIFY2(path.startsWith(rec) && QFile::exists(path), qPrintable(path));
    }
    QVERIFY(files >= 3);
    QVERIFY(out.contains(" signal SIGTERM"));
    // The close sequence saved every key.
    const std::string saved = ReadFile(dir_.filePath("datas.ini"));
    for (const char* key : {"RGP_Rec_Launch=1", "EDT_Timer_Refresh=100", "CBX_JPEG_Size=3",
                            "EDT_Delay_Apres_Rec=20", "EDT_FTP_Password="}) {
        QVERIFY2(saved.find(key) != std::string::npos, key);
    }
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
    const Run run =
        RunProgram({"--headless", "--config", dir_.path(), "--source", "test", "--duration", "4"},
                   environment);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(" ftp Connected."), qPrintable(run.out));
    QVERIFY(run.out.contains(" upload "));
    int uploaded = 0;
    for (QDirIterator it(root, {"*.jpg"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();
         it.next()) {
        ++uploaded;
    }
    QVERIFY2(uploaded >= 1, qPrintable(run.out));
    // The password went to the file protected, never in the clear.
    QVERIFY(ReadFile(dir_.filePath("datas.ini")).find("=secret") == std::string::npos);
}

// Recording with uploads, killed (SIGKILL) again and again at fixed moments,
// first while the server cannot be reached and then while it is uploading; a
// last run that only uploads sends every file that was left, byte for byte.
void ProgramTest::killedRunsLoseNoRecording() {
    QTemporaryDir dir;
    const QString rec = dir.filePath("rec");
    const QString root = dir.filePath("server");
    QDir().mkpath(root);
    FtpServer server(root, "cam", "secret");
    QVERIFY(server.waitReady());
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
        int afterFirstFileMs;
    };
    // Nothing listens on port 1: the first runs build up a backlog.
    // Delays that are no multiple of the tick, so the kills fall at different steps of it.
    const Kill kills[] = {{false, 170}, {false, 830}, {true, 130}, {true, 470}, {true, 910}};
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
        QVERIFY(!program.waitForFinished(kill.afterFirstFileMs));
        program.kill();  // SIGKILL
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitStatus(), QProcess::CrashExit);
    }

    QStringList recorded;
    for (QDirIterator it(rec, {"*.jpg"}, QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();) {
        recorded << QDir(rec).relativeFilePath(it.next());
    }
    QVERIFY(recorded.size() >= 5);
    const auto allSent = [&] {
        for (const QString& file : recorded) {
            if (ReadFile(root + "/" + file) != ReadFile(rec + "/" + file)) {
                return false;
            }
        }
        return true;
    };
    settings(false, server.address());
    QProcess last;
    last.setProcessEnvironment(environment);
    last.start(VARDENO_PROGRAM, arguments);
    QVERIFY(last.waitForStarted());
    QString out;
    // Stopped only once its signal handlers are in place.
    QTRY_VERIFY_WITH_TIMEOUT((out += last.readAllStandardOutput()).contains(" start "), 30000);
    const bool sentInTime =
        QTest::qWaitFor(allSent, 20000);  // the checks below say what is missing
    last.terminate();
    QVERIFY(last.waitForFinished(30000));
    QCOMPARE(last.exitStatus(), QProcess::NormalExit);
    QCOMPARE(last.exitCode(), 0);
    out += last.readAllStandardOutput();
    for (const QString& file : recorded) {
        const std::string sent = ReadFile(root + "/" + file);
        QVERIFY2(sent == ReadFile(rec + "/" + file),
                 qPrintable(file +
                            QString(" sent %1 bytes of %2; ")
                                .arg(sent.size())
                                .arg(ReadFile(rec + "/" + file).size()) +
                            out));
    }
    QVERIFY(sentInTime);
}

void ProgramTest::windowRecordsAndClosesAfterItsDuration() {
    const QString rec = dir_.filePath("rec");
    WriteSettings(dir_.path(), "RGP_Rec_Launch=1\nEDT_Timer_Refresh=100\nCBX_JPEG_Size=4\n",
                  "DED_Dest_Folder=" + rec.toStdString() + "\n");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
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
    QVERIFY(saved.find("EDT_Delay_Avant_Rec=5") != std::string::npos);
    QVERIFY(saved.find("EDT_FTP_Server_Name=") != std::string::npos);
}

void ProgramTest::windowClosesOnSigterm() {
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

    Run run = RunProgram({"--config", dir_.path()}, environment);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains("--headless") && run.err.count('\n') == 1, qPrintable(run.err));

    run = RunProgram({"--frobnicate"}, environment);
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.err.contains("frobnicate"));

    run = RunProgram({"--headless", "--duration", "-3"}, environment);
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.err.contains("--duration"));

    run = RunProgram({"--headless", "--config", dir_.path(), "--source", "nosuch:thing"},
                     environment);
    QCOMPARE(run.exitCode, 2);
    QVERIFY(!run.err.isEmpty());

    run = RunProgram({"--version"}, environment);
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.startsWith("vardeno "));

    run = RunProgram({"--help"}, environment);
    QCOMPARE(run.exitCode, 0);
    for (const char* option : {"--config", "--source", "--headless", "--duration"}) {
        QVERIFY(run.out.contains(option));
    }
}

QTEST_MAIN(ProgramTest)
#include "ProgramTest.moc"
