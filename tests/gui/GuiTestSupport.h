#pragma once
// What the window and program tests share: settings files, a loopback FTP
// server (pyftpdlib), the answer to an error box.

#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <sstream>
#include <string>

namespace vardeno::testing {

inline std::string ReadFile(const QString& path) {
    std::ifstream in(path.toStdString());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteSettings(const QString& dir, const std::string& integers,
                          const std::string& strings) {
    std::ofstream out((dir + "/datas.ini").toStdString());
    out << "[integer]\n" << integers << "[string]\n" << strings;
}

inline quint16 FreePort() {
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

// Answers the next error box with OK (or `reply`, for a box that asks),
// keeping its caption and text, without blocking whatever runs until the box opens.
class ErrorBoxAnswer : public QObject {
  public:
    explicit ErrorBoxAnswer(QMessageBox::StandardButton reply = QMessageBox::Ok) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, this, [this, reply] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) {
                return;
            }
            timer_.stop();
            critical = box->icon() == QMessageBox::Critical &&
                       box->standardButtons() == QMessageBox::StandardButtons(QMessageBox::Ok);
            buttons = box->standardButtons();
            seen = box->windowTitle() + "|" + box->text();
            box->button(reply)->click();
        });
        timer_.start();
    }
    QString seen;
    bool critical = false;  // the critical icon and OK only
    QMessageBox::StandardButtons buttons;

  private:
    QTimer timer_;
};

}  // namespace vardeno::testing
