#pragma once
// The program's log the window writes: what it shows for a moment (housekeeping's
// removals, the backlog at the close), kept as time-stamped lines in
// $XDG_STATE_HOME/vardeno/vardeno.log, or ~/.local/state/vardeno/vardeno.log, for reading later.

#include <QString>
#include <string_view>

namespace vardeno::gui {

class ProgramLog {
  public:
    explicit ProgramLog(QString path = DefaultPath());

    // $XDG_STATE_HOME/vardeno/vardeno.log; $HOME/.local/state/... when that is unset or relative.
    static QString DefaultPath();

    // Appends "<local time with offset> <kind> <text>"; control characters escaped. A log
    // that cannot be written is said once on standard error, which gets the lines then.
    void line(std::string_view kind, std::string_view text);

    const QString& path() const { return path_; }

  private:
    QString path_;
    bool failureSaid_ = false;
};

}  // namespace vardeno::gui
