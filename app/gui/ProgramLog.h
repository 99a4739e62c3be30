#pragma once
// The program's log the window writes: the same lines as the headless log. To the
// journal when the session has one (its socket exists: a program started from the
// desktop's menu has no journal stream to inherit), else as time-stamped lines in
// $XDG_STATE_HOME/vardeno/vardeno.log, or ~/.local/state/vardeno/vardeno.log, rotated
// at 1 MB with 3 old files kept. The last lines are kept in memory for the log window.
// Runs on the UI thread.

#include <QObject>
#include <QString>
#include <QStringList>
#include <deque>
#include <string>
#include <string_view>

#include "app/EventLog.h"

namespace vardeno::gui {

class ProgramLog : public QObject {
    Q_OBJECT
  public:
    static constexpr qint64 kRotateBytes = 1024 * 1024;
    static constexpr int kKeptFiles = 3;  // vardeno.log.1 (the newest) to .3
    static constexpr int kShownLines = 500;

    enum class Sink { File, Journal };

    explicit ProgramLog(QString path = DefaultPath(), Sink sink = Sink::File);

    // $XDG_STATE_HOME/vardeno/vardeno.log; $HOME/.local/state/... when that is unset or relative.
    static QString DefaultPath();
    // The journal when its socket is there, else the file.
    static Sink SinkHere(
        const QString& journalSocket = QStringLiteral("/run/systemd/journal/socket"));

    // "<local time with offset> <kind> <text>"; control characters escaped. A log
    // file that cannot be written is said once on standard error, which gets the lines then.
    void line(std::string_view kind, std::string_view text) {
        line(app::LogLevel::Info, kind, text);
    }
    void line(app::LogLevel level, std::string_view kind, std::string_view text);

    const QString& path() const { return path_; }
    Sink sink() const { return sink_; }
    // The last kShownLines lines: the file's tail from earlier runs, then this run's.
    QStringList recent() const;
    // Where the lines go, in words for the log window.
    QString whereText() const;

  signals:
    void lineAdded(const QString& line);

  private:
    void remember(const QString& line);
    void loadTail();
    std::string append(const std::string& whole);
    static void rotate(const std::string& path);

    QString path_;
    Sink sink_;
    std::deque<QString> recent_;
    bool failureSaid_ = false;
};

}  // namespace vardeno::gui
