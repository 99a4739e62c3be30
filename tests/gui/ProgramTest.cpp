// The window with the real upload worker against a loopback FTP server
// (pyftpdlib), and the vardeno program itself: headless recording from the test
// camera, signals, and the command line's errors.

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

#include "UF_Main.h"
#include "WorkerSide.h"
#include "app/Recorder.h"
#include "fakes/Fakes.h"

using namespace vardeno;
using gui::TF_Main;

namespace {

std::string ReadFile(const QString& path) {
    std::ifstream in(path.toStdString());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteSettings(const QString& dir, const std::string& integers, const std::string& strings) {
    std::ofstream out((dir + "/datas.ini").toStdString());
    out << "[integer]\n" << integers << "[string]\n" << strings;
}

quint16 FreePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// pyftpdlib from Debian, importable only by /usr/bin/python3.
class FtpServer {
  public:
    FtpServer(const QString& root, const QString& user, const QString& password)
        : root_(root), port_(FreePort()) {
        server_.setProcessChannelMode(QProcess::MergedChannels);
        server_.start("/usr/bin/python3", {"-m", "pyftpdlib", "--interface", "127.0.0.1", "--port",
                                           QString::number(port_), "--write", "--directory", root,
                                           "--username", user, "--password", password});
    }
    ~FtpServer() {
        server_.terminate();
        server_.waitForFinished(5000);
    }
    bool waitReady() {
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port_);
            if (probe.waitForConnected(500)) {
                return true;
            }
            QTest::qWait(100);
        }
        return false;
    }
    QString address() const { return QString("127.0.0.1:%1").arg(port_); }
    const QString& root() const { return root_; }

  private:
    QString root_;
    quint16 port_;
    QProcess server_;
};

class ClearProtector final : public settings::SecretProtector {
  public:
    std::string protect(std::string_view clear) override { return std::string(clear); }
    std::string unprotect(std::string_view stored) override { return std::string(stored); }
};

// Records every text the status label shows when it paints.
class PaintLog : public QObject {
  public:
    explicit PaintLog(QLabel* label) : label_(label) { label->installEventFilter(this); }
    QStringList texts;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == label_ && event->type() == QEvent::Paint &&
            (texts.isEmpty() || texts.last() != label_->text())) {
            texts << label_->text();
        }
        return false;
    }

  private:
    QLabel* label_;
};

// The window with the real upload worker.
struct WorkerRig {
    explicit WorkerRig(const QString& dir) : App_Dir(dir.toStdString() + "/") {
        upload = std::make_unique<gui::WorkerSide>(recorder.state(), texts, App_Dir);
        window = std::make_unique<TF_Main>(TF_Main::Parts{.recorder = recorder,
                                                          .upload = *upload,
                                                          .texts = texts,
                                                          .App_Dir = App_Dir,
                                                          .title = QStringLiteral("Vardeno"),
                                                          .trayAvailable = [] { return false; }});
    }
    ~WorkerRig() {
        window.reset();
        upload.reset();
    }

    class Starter final : public upload::UploadStarter {
      public:
        upload::UploadStarter* target = nullptr;
        void Start() override {
            if (target != nullptr) {
                target->Start();
            }
        }
    };

    std::string App_Dir;
    fakes::FakeFrameSource source;
    Starter starter;
    util::SystemTickClock ticks;
    fakes::FakeWallClock wall;
    ClearProtector protector;
    gui::TextPost texts;
    app::Recorder recorder{source, starter, ticks, wall, protector};
    std::unique_ptr<gui::WorkerSide> upload;
    std::unique_ptr<TF_Main> window;
};

// Answers the next error box with OK, keeping its caption and text, without
// blocking whatever runs until the box opens.
class ErrorBoxAnswer : public QObject {
  public:
    ErrorBoxAnswer() {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) {
                return;
            }
            timer_.stop();
            critical = box->icon() == QMessageBox::Critical &&
                       box->standardButtons() == QMessageBox::StandardButtons(QMessageBox::Ok);
            seen = box->windowTitle() + "|" + box->text();
            box->button(QMessageBox::Ok)->click();
        });
        timer_.start();
    }
    QString seen;
    bool critical = false;

  private:
    QTimer timer_;
};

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
    void connectionTestShowsStatusAndResult();
    void refusedLoginShowsTheErrorBox();
    void headlessRecordsUntilSigterm();
    void headlessUploadsToTheServer();
    void commandLineErrors();

  private:
    QTemporaryDir dir_;
};

void ProgramTest::connectionTestShowsStatusAndResult() {
    const QString root = dir_.filePath("server");
    QDir().mkpath(root);
    FtpServer server(root, "cam", "secret");
    QVERIFY(server.waitReady());
    WriteSettings(dir_.path(), "CKB_Use_FTP=0\n",
                  "EDT_FTP_Server_Name=" + server.address().toStdString() +
                      "\nEDT_FTP_Login=cam\nEDT_FTP_Password=secret\n");
    WorkerRig rig(dir_.path());
    TF_Main& w = *rig.window;
    w.show();
    QTRY_VERIFY(w.activationDone());
    PaintLog log(w.LBL_FTP_Status);

    w.BTN_FTP_Test->click();
    QCOMPARE(w.LBL_FTP_File->text(), QString("file tranfered : datas.ini ..."));
    // Each text was painted while the test held the UI thread.
    const QStringList expected{"Connecting to 127.0.0.1.", "Connected.", "Starting FTP transfer",
                               "Transfer complete"};
    QVERIFY2(log.texts.mid(0, 4) == expected, qPrintable(log.texts.join(" / ")));
    QVERIFY(!rig.recorder.state().Use_FTP);  // still the check box's value

    const std::string uploaded = ReadFile(root + "/datas.ini");
    QVERIFY(uploaded.find("EDT_FTP_Login=cam") != std::string::npos);

    // Again: the open connection is closed first, and the server's copy grows.
    log.texts.clear();
    w.BTN_FTP_Test->click();
    QVERIFY2(log.texts.mid(0, 2) == QStringList({"Disconnecting.", "Disconnected."}),
             qPrintable(log.texts.join(" / ")));
    QCOMPARE(ReadFile(root + "/datas.ini"), uploaded + uploaded);
    w.hide();
}

void ProgramTest::refusedLoginShowsTheErrorBox() {
    const QString root = dir_.filePath("server");
    QDir().mkpath(root);
    FtpServer server(root, "cam", "secret");
    QVERIFY(server.waitReady());
    WriteSettings(dir_.path(), "CKB_Use_FTP=1\n",
                  "EDT_FTP_Server_Name=" + server.address().toStdString() +
                      "\nEDT_FTP_Login=cam\nEDT_FTP_Password=wrong\n");
    WorkerRig rig(dir_.path());
    TF_Main& w = *rig.window;
    rig.window->FormActivate();
    w.TMR_Refresh_IMG->stop();
    const QString before = w.LBL_FTP_File->text();

    ErrorBoxAnswer answer;
    w.BTN_FTP_Test->click();
    QVERIFY2(answer.seen.startsWith("Vardeno|") && answer.seen.contains("530"),
             qPrintable(answer.seen));
    QVERIFY(answer.critical);
    QCOMPARE(w.LBL_FTP_File->text(), before);  // changed only by a successful upload
    QVERIFY(rig.recorder.state().Use_FTP);     // the check box's value again
}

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
