#include "Headless.h"

#include <QCoreApplication>
#include <QDateTime>
#include <exception>
#include <ostream>

namespace vardeno::program {

HeadlessRunner::HeadlessRunner(app::Session& session, TextPost& texts, std::ostream& out,
                               std::ostream& err)
    : session_(session), texts_(texts), out_(out), err_(err) {
    tick_.setTimerType(Qt::PreciseTimer);
    connect(&tick_, &QTimer::timeout, this, &HeadlessRunner::tick);
    duration_.setSingleShot(true);
    connect(&duration_, &QTimer::timeout, this, [] { QCoreApplication::quit(); });
    backlog_.setInterval(60'000);
    connect(&backlog_, &QTimer::timeout, this, &HeadlessRunner::backlogLine);
    texts_.setReceiver(this, [this](TextPost::Kind kind, const std::string& text) {
        line(kind == TextPost::Kind::FtpStatus ? "ftp" : "upload", text);
    });
    session_.onFileWritten = [this](const std::string& path) { line("file", path); };
    session_.onStatusText = [this](const std::string& text) {
        line("status", text.empty() ? std::string("cleared") : text);
    };
}

HeadlessRunner::~HeadlessRunner() {
    texts_.clearReceiver();
    session_.onFileWritten = nullptr;
    session_.onStatusText = nullptr;
}

void HeadlessRunner::line(const std::string& kind, const std::string& text) {
    out_ << QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toStdString() << ' ' << kind
         << ' ' << text << std::endl;
}

void HeadlessRunner::start(std::optional<int> durationMs) {
    signals_ = new StopSignals(this);
    connect(signals_, &StopSignals::stopRequested, this, [this](const QString& name) {
        line("signal", name.toStdString());
        QCoreApplication::quit();
    });
    session_.FormCreate();
    const app::Activation activation = session_.FormActivate();
    controls_ = activation.controls;
    tick_.start(activation.applied.Sample_Interval_Ms);
    line("start", "settings " + session_.appDir() + "datas.ini, a frame every " +
                      std::to_string(activation.applied.Sample_Interval_Ms) + " ms" +
                      (activation.recDown      ? ", recording"
                       : activation.detectDown ? ", recording after detection"
                                               : ", not recording"));
    if (durationMs) {
        duration_.start(*durationMs);
    }
    backlogLine();
    backlog_.start();
}

// At start and once a minute, while files wait for their upload.
void HeadlessRunner::backlogLine() {
    const std::string text = upload::BacklogText(session_.waitingFiles());
    if (!text.empty()) {
        line("backlog", text);
    }
}

void HeadlessRunner::tick() {
    const app::AppliedSettings applied = session_.TMR_Refresh_IMGTimer(controls_);
    if (tick_.interval() != applied.Sample_Interval_Ms) {
        tick_.setInterval(applied.Sample_Interval_Ms);
    }
}

int HeadlessRunner::finish() {
    tick_.stop();
    try {
        session_.FormClose(controls_);
    } catch (const std::exception& e) {
        err_ << "vardeno: stopping the upload failed: " << e.what() << std::endl;
        return 1;
    }
    line("stop", "settings saved");
    return 0;
}

int HeadlessRunner::run(std::optional<int> durationMs) {
    start(durationMs);
    QCoreApplication::exec();
    return finish();
}

}  // namespace vardeno::program
