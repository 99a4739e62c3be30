// The window with the real upload worker against a loopback FTP server
// (pyftpdlib): the connection test's status texts and result, the error box,
// the offer to trust a self-signed server.

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "GuiTestSupport.h"
#include "UF_Main.h"
#include "app/Session.h"
#include "fakes/Fakes.h"
#include "fakes/SessionBuilder.h"
#include "upload/FtpTlsSupport.h"

using namespace vardeno;
using namespace vardeno::testing;
using gui::TF_Main;

namespace {

// Drives the real window and its upload worker against loopback FTP servers and checks what a user
// would see: painted status texts, the file label, the error box and the saved settings. Each test
// starts a server, writes datas.ini into the shared temporary folder and only then builds a
// WorkerRig on that folder. The rig routes the worker's texts through one TextPost to the window.
// A click on the test button returns when the test is over, so PaintLog and ErrorBoxAnswer are set
// up before the click to observe what happens during it.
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
    // A text is stored only when it differs from the last one stored, so repeated paints of the
    // same text add nothing, and a text replaced before it was painted is missing from the list.
    // Returning false lets the label go on and paint.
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
    explicit WorkerRig(const QString& dir)
        : session(fakes::SessionBuilder(dir.toStdString() + "/", source, ticks, wall, protector)
                      .uploadTexts({.onStatus =
                                        [this](const std::string& text) {
                                            texts.post(program::TextPost::Kind::FtpStatus, text);
                                        },
                                    .onFileName =
                                        [this](const std::string& text) {
                                            texts.post(program::TextPost::Kind::FtpFile, text);
                                        }})
                      .build()) {
        // The window is told there is no tray, so the test does not depend on the desktop it runs
        // on.
        window = std::make_unique<TF_Main>(TF_Main::Parts{.session = session,
                                                          .texts = texts,
                                                          .title = QStringLiteral("Vardeno"),
                                                          .trayAvailable = [] { return false; }});
    }

    // The order of these members matters. They are built from the top down and destroyed from the
    // bottom up, so the texts exist before the session whose callbacks post to them, and the
    // window goes before the session it was given.
    fakes::FakeFrameSource source;
    util::SystemTickClock ticks;
    fakes::FakeWallClock wall;
    ClearProtector protector;
    program::TextPost texts;
    app::Session session;
    std::unique_ptr<TF_Main> window;
};

}  // namespace

class FtpTest : public QObject {
    Q_OBJECT

  private slots:
    // Runs before each test; when it fails, Qt Test skips that test.
    void init() { QVERIFY(dir_.isValid()); }
    void connectionTestShowsStatusAndResult();
    void refusedLoginShowsTheErrorBox();
    void trustedCertificateIsSavedOnClose();

  private:
    QTemporaryDir dir_;
};

void FtpTest::connectionTestShowsStatusAndResult() {
    const QString root = dir_.filePath("server");
    QDir().mkpath(root);
    FtpServer server(root, "cam", "secret");
    QVERIFY(server.waitReady());
    // FTP is switched off in the settings, so the check of usesFtp() after the click shows that
    // the test transfers without leaving FTP switched on.
    WriteSettings(dir_.path(), "CKB_Use_FTP=0\n",
                  "EDT_FTP_Server_Name=" + server.address().toStdString() +
                      "\nEDT_FTP_Login=cam\nEDT_FTP_Password=secret\n");
    WorkerRig rig(dir_.path());
    TF_Main& w = *rig.window;
    w.show();
    QTRY_VERIFY(w.activationDone());
    // Attached after activation, so the first entries of the log belong to the click.
    PaintLog log(w.LBL_FTP_Status);

    w.BTN_FTP_Test->click();
    QCOMPARE(w.LBL_FTP_File->text(), QString("file tranfered : datas.ini ..."));
    // Each text was painted while the test held the UI thread.
    const QStringList expected{"Connecting to 127.0.0.1.", "Connected.", "Starting FTP transfer",
                               "Transfer complete"};
    QVERIFY2(log.texts.mid(0, 4) == expected, qPrintable(log.texts.join(" / ")));
    QVERIFY(!rig.session.state().usesFtp());  // still the check box's value

    const std::string uploaded = ReadFile(root + "/datas.ini");
    // The login line in the server's copy shows that the settings file itself was sent.
    QVERIFY(uploaded.find("EDT_FTP_Login=cam") != std::string::npos);

    // Again: the open connection is closed first, and the server's copy grows.
    log.texts.clear();
    w.BTN_FTP_Test->click();
    QVERIFY2(log.texts.mid(0, 2) == QStringList({"Disconnecting.", "Disconnected."}),
             qPrintable(log.texts.join(" / ")));
    // The second upload is appended, not written over the first: a copy of 400 bytes would now
    // have 800.
    QCOMPARE(ReadFile(root + "/datas.ini"), uploaded + uploaded);
    w.hide();
}

void FtpTest::refusedLoginShowsTheErrorBox() {
    const QString root = dir_.filePath("server");
    QDir().mkpath(root);
    FtpServer server(root, "cam", "secret");
    QVERIFY(server.waitReady());
    WriteSettings(dir_.path(), "CKB_Use_FTP=1\n",
                  "EDT_FTP_Server_Name=" + server.address().toStdString() +
                      "\nEDT_FTP_Login=cam\nEDT_FTP_Password=wrong\n");
    WorkerRig rig(dir_.path());
    TF_Main& w = *rig.window;
    // The window is not shown here, so its activation is run by hand. The refresh timer is then
    // stopped, to keep its ticks out of the time the error box is open.
    rig.window->FormActivate();
    w.TMR_Refresh_IMG->stop();
    const QString before = w.LBL_FTP_File->text();

    // Must exist before the click, which does not return while the box is open; its timer fires in
    // the box's own event loop and presses the button.
    ErrorBoxAnswer answer;
    w.BTN_FTP_Test->click();
    // The caption comes before the bar and the message after it; 530 is the FTP reply for a login
    // that was refused.
    QVERIFY2(answer.seen.startsWith("Vardeno|") && answer.seen.contains("530"),
             qPrintable(answer.seen));
    QVERIFY(answer.critical);
    QCOMPARE(w.LBL_FTP_File->text(), before);  // changed only by a successful upload
    QVERIFY(rig.session.state().usesFtp());    // the check box's value again
}

void FtpTest::trustedCertificateIsSavedOnClose() {
    namespace ftptest = upload::ftptest;
    ftptest::TestCertificates certs(dir_.filePath("certs").toStdString());
    // OpenSSL takes its default authorities from this file. The server presents the self-signed
    // certificate instead, so the window has to ask.
    ftptest::ScopedEnv caStore("SSL_CERT_FILE", certs.ca().string());
    ftptest::PyFtpsServer server(dir_.filePath("server").toStdString(), certs.selfSigned(),
                                 ftptest::TlsMode::Explicit);
    WriteSettings(dir_.path(), "CKB_Use_FTP=0\n",
                  "EDT_FTP_Server_Name=ftpes://127.0.0.1:" + std::to_string(server.port()) +
                      "\nEDT_FTP_Login=u\nEDT_FTP_Password=secret\n");
    WorkerRig rig(dir_.path());
    TF_Main& w = *rig.window;
    rig.window->FormActivate();
    w.TMR_Refresh_IMG->stop();
    const std::string fingerprint = ftptest::OpensslFingerprint(certs.selfSigned().cert);

    {
        // Answers one box and then stops its timer. A box at the second click would find nobody to
        // press its button.
        ErrorBoxAnswer answer(QMessageBox::Yes);
        w.BTN_FTP_Test->click();
        QVERIFY2(answer.seen.contains("CN = nas.local") &&
                     answer.seen.contains(QString::fromStdString(fingerprint)),
                 qPrintable(answer.seen));
        QCOMPARE(answer.buttons, QMessageBox::Yes | QMessageBox::No);
    }
    QCOMPARE(w.readControls().EDT_FTP_TLS_Fingerprint, fingerprint);
    // Trusted now: the next test gets through, with no box at all.
    w.BTN_FTP_Test->click();
    QCOMPARE(w.LBL_FTP_File->text(), QString("file tranfered : datas.ini ..."));

    // The accepted fingerprint is so far checked only in the window's controls; the file is read
    // after the close, which saves it.
    QVERIFY(w.close());
    const std::string saved = ReadFile(dir_.filePath("datas.ini"));
    QVERIFY2(saved.find("EDT_FTP_TLS_Fingerprint=" + fingerprint) != std::string::npos,
             saved.c_str());
    // The layout has no control for it.
    QVERIFY(w.findChild<QWidget*>("EDT_FTP_TLS_Fingerprint") == nullptr);
}

QTEST_MAIN(FtpTest)
#include "FtpTest.moc"
