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
    for (const char* option :
         {"--config", "--source", "--headless", "--duration", "--list-sources"}) {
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
    while (!out.contains(" start ") && !deadline.hasExpired() &&
           first.state() == QProcess::Running) {
        first.waitForReadyRead(500);
        out += first.readAllStandardOutput();
    }
    QVERIFY2(out.contains(" start "), qPrintable(out + first.readAllStandardError()));
    const std::string settings = ReadFile(dir_.filePath("datas.ini"));

    const QString expected = "another recorder (process " + QString::number(first.processId()) +
                             ") uses the settings folder " + dir_.path() + "/";
    for (const QStringList& front :
         {QStringList{"--headless"}, QStringList{}}) {  // headless and with the window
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
    QVERIFY(first.waitForFinished(30000));
    QVERIFY(QFile::exists(dir_.filePath("vardeno.lock")));
    const Run third =
        RunProgram({"--headless", "--config", dir_.path(), "--source", "test", "--duration", "1"},
                   environment);
    QVERIFY2(third.exitCode == 0, qPrintable(third.err));
}

void ProgramTest::listSources() {
    const Run run = RunProgram({"--list-sources"}, QProcessEnvironment::systemEnvironment());
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
    // With no camera it says so; with cameras, each line starts with a device path or "-".
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    if (!lines.constFirst().startsWith("no cameras found")) {
        for (const QString& line : lines) {
            QVERIFY2(line.startsWith('/') || line.startsWith("- "), qPrintable(line));
        }
    }
}

QTEST_MAIN(ProgramTest)
#include "ProgramTest.moc"
