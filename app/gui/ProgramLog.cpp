/*
 * Turns each event into one line, writes it to the journal or the log file, then keeps it in a
 * bounded queue and signals it to listeners. In file mode the queue starts with the tail of the
 * existing file. The file is opened for each line and rotated by size before the append. When the
 * append fails, the line goes to standard error instead and is still remembered and signalled.
 * Built without systemd support, the class uses the file whatever sink was asked for.
 */
#include "ProgramLog.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#ifdef VARDENO_HAVE_SYSTEMD
#include <syslog.h>
#include <systemd/sd-journal.h>
#endif

#include "util/Files.h"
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
    // The offset is in seconds and its sign is written separately: -1800 gives 30 minutes and
    // "-00:30", where dividing the signed value into hours would lose the minus.
    const int offset = now.offsetFromUtc();
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    return now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
           QLatin1Char(offset < 0 ? '-' : '+') +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

std::string Rotated(const std::string& path, int n) {
    return path + "." + std::to_string(n);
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
    // A relative path would make the log's place depend on the working directory, so it counts as
    // unset.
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
    std::optional<std::string> text;
    try {
        text = util::ReadWholeFileIfAny(path_.toStdString());  // at most kRotateBytes
    } catch (const std::runtime_error&) {
        // Reading history is optional, so a failure here must not stop the program from starting.
        return;  // the first line written says what is wrong with the file
    }
    if (!text) {
        return;
    }
    const QStringList lines =
        QString::fromStdString(*text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // With 620 lines in the file this starts at 120 and takes 500; with fewer than kShownLines it
    // starts at 0.
    for (qsizetype i = std::max<qsizetype>(0, lines.size() - kShownLines); i < lines.size(); ++i) {
        remember(lines[i]);
    }
}

void ProgramLog::rotate(const std::string& path) {
    // The oldest goes first and the rest move from the highest number down, so that each move
    // finds its target name free: .3 is removed, .2 becomes .3, .1 becomes .2 and the live file
    // becomes .1.
    static_cast<void>(util::RemoveFile(Rotated(path, kKeptFiles)));
    for (int n = kKeptFiles - 1; n >= 1; --n) {
        util::MoveIfAny(Rotated(path, n), Rotated(path, n + 1));
    }
    util::MoveIfAny(path, Rotated(path, 1));
}

// Empty when the line is in the file, else why not.
std::string ProgramLog::append(const std::string& whole) {
    const std::string path = path_.toStdString();
    // Opened for each line: the lines are few, and a log moved aside is begun again.
    if (const std::error_code error =
            util::MakeFolders(QFileInfo(path_).absolutePath().toStdString())) {
        return "cannot write " + path + ": " + error.message();
    }
    try {
        // The size test includes the line about to be written, so the line that would cross the
        // limit starts a new file: 1048500 bytes plus a 100-byte line exceed 1048576. Links are
        // followed, so a linked log is measured by its target.
        const util::EntryFacts facts = util::FactsOf(path, util::Links::Follow);
        if (facts.kind == util::EntryKind::File &&
            facts.size + whole.size() > static_cast<std::uint64_t>(kRotateBytes)) {
            rotate(path);
        }
        util::AppendToFile(path, std::as_bytes(std::span(whole)));
        return {};
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

void ProgramLog::line(app::LogLevel level, std::string_view kind, std::string_view text) {
    // Escaping keeps an event on one line even if its text holds line breaks, which loadTail
    // relies on when it splits the file. The kind is not escaped, so it has to be a plain word.
    const std::string body = std::string(kind) + " " + util::EscapeControls(std::string(text));
    const std::string whole = Timestamp(QDateTime::currentDateTime()).toStdString() + " " + body;
#ifdef VARDENO_HAVE_SYSTEMD
    if (sink_ == Sink::Journal) {
        // The journal stamps the line itself.
        sd_journal_send("MESSAGE=%s", body.c_str(), "PRIORITY=%i", Priority(level),
                        "SYSLOG_IDENTIFIER=vardeno", nullptr);
        // Unlike the journal, the log window needs the time stamp in the text, so it gets the same
        // form as in file mode.
        remember(QString::fromStdString(whole));
        emit lineAdded(QString::fromStdString(whole));
        return;
    }
#else
    static_cast<void>(level);
#endif
    if (const std::string failure = append(whole + "\n"); !failure.empty()) {
        // The flag is never reset, so the reason is printed once per object. The file is still
        // tried again for each line, and logging returns to it as soon as an append succeeds.
        if (!failureSaid_) {
            failureSaid_ = true;
            std::fprintf(stderr, "vardeno: %s; the log's lines go here\n",
                         util::EscapeControls(failure).c_str());
        }
        std::fprintf(stderr, "%s\n", whole.c_str());
    }
    remember(QString::fromStdString(whole));
    emit lineAdded(QString::fromStdString(whole));
}

}  // namespace vardeno::gui
