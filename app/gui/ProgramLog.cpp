#include "ProgramLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <string>
#include <utility>

#ifdef VARDENO_HAVE_SYSTEMD
#include <syslog.h>
#include <systemd/sd-journal.h>
#endif

#include "util/Text.h"

namespace vardeno::gui {
namespace {

#ifdef VARDENO_HAVE_SYSTEMD
int Priority(app::LogLevel level) {
    switch (level) {
        case app::LogLevel::Error:
            return LOG_ERR;
        case app::LogLevel::Warning:
            return LOG_WARNING;
        case app::LogLevel::Info:
            break;
    }
    return LOG_INFO;
}
#endif

// Local time with milliseconds and its offset, as the headless log writes it:
// 2026-12-22T09:00:00.123+01:00 (also +00:00, never Z).
QString Timestamp(const QDateTime& now) {
    const int offset = now.offsetFromUtc();
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    return now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
           QLatin1Char(offset < 0 ? '-' : '+') +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString Rotated(const QString& path, int n) {
    return path + QLatin1Char('.') + QString::number(n);
}

}  // namespace

ProgramLog::ProgramLog(QString path, Sink sink) : path_(std::move(path)), sink_(sink) {
#ifndef VARDENO_HAVE_SYSTEMD
    sink_ = Sink::File;
#endif
    if (sink_ == Sink::File) {
        loadTail();
    }
}

QString ProgramLog::DefaultPath() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || QDir::isRelativePath(state)) {
        state = QDir::homePath() + QStringLiteral("/.local/state");
    }
    return state + QStringLiteral("/vardeno/vardeno.log");
}

ProgramLog::Sink ProgramLog::SinkHere(const QString& journalSocket) {
    return QFileInfo::exists(journalSocket) ? Sink::Journal : Sink::File;
}

QString ProgramLog::whereText() const {
    return sink_ == Sink::Journal ? tr("in the journal (journalctl --user -t vardeno)")
                                  : tr("in %1").arg(path_);
}

QStringList ProgramLog::recent() const {
    return {recent_.begin(), recent_.end()};
}

void ProgramLog::remember(const QString& line) {
    recent_.push_back(line);
    while (recent_.size() > static_cast<std::size_t>(kShownLines)) {
        recent_.pop_front();
    }
}

// The earlier runs' last lines, so that the log window opens with some history.
void ProgramLog::loadTail() {
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    constexpr qint64 kTailBytes = 128 * 1024;
    if (file.size() > kTailBytes) {
        file.seek(file.size() - kTailBytes);
        file.readLine();  // the first line read is cut
    }
    const QStringList lines =
        QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        remember(line);
    }
}

void ProgramLog::rotate() {
    QFile::remove(Rotated(path_, kKeptFiles));
    for (int n = kKeptFiles - 1; n >= 1; --n) {
        QFile::rename(Rotated(path_, n), Rotated(path_, n + 1));
    }
    QFile::rename(path_, Rotated(path_, 1));
}

bool ProgramLog::append(const std::string& whole) {
    const QFileInfo info(path_);
    if (info.exists() && info.size() + static_cast<qint64>(whole.size()) > kRotateBytes) {
        rotate();
    }
    // Opened for each line: the lines are few, and a log moved aside is begun again.
    QFile file(path_);
    return QDir().mkpath(QFileInfo(path_).absolutePath()) &&
           file.open(QIODevice::WriteOnly | QIODevice::Append) &&
           file.write(whole.data(), static_cast<qint64>(whole.size())) ==
               static_cast<qint64>(whole.size()) &&
           file.flush();
}

void ProgramLog::line(app::LogLevel level, std::string_view kind, std::string_view text) {
    const std::string body = std::string(kind) + " " + util::EscapeControls(std::string(text));
    const std::string whole = Timestamp(QDateTime::currentDateTime()).toStdString() + " " + body;
#ifdef VARDENO_HAVE_SYSTEMD
    if (sink_ == Sink::Journal) {
        // The journal stamps the line itself.
        sd_journal_send("MESSAGE=%s", body.c_str(), "PRIORITY=%i", Priority(level),
                        "SYSLOG_IDENTIFIER=vardeno", nullptr);
        remember(QString::fromStdString(whole));
        emit lineAdded(QString::fromStdString(whole));
        return;
    }
#else
    static_cast<void>(level);
#endif
    if (!append(whole + "\n")) {
        if (!failureSaid_) {
            failureSaid_ = true;
            std::fprintf(stderr, "vardeno: cannot write the log %s\n",
                         util::EscapeControls(path_.toStdString()).c_str());
        }
        std::fprintf(stderr, "%s\n", whole.c_str());
    }
    remember(QString::fromStdString(whole));
    emit lineAdded(QString::fromStdString(whole));
}

}  // namespace vardeno::gui
