#pragma once
// The headless log's two streams: information on standard output, warnings and
// errors on standard error, one whole line per write so that a reader (tail -f, a
// pipe, journald) has each line as soon as it is complete and a killed recorder
// loses none it wrote. When standard error is journald's stream (JOURNAL_STREAM names
// it, as systemd sets it for a service) each line starts with its syslog priority
// ("<3>", "<4>", "<6>") so that journald keeps the levels; a log redirected to a file
// or a pipe stays plain. A broken
// stream never stops the recorder: its lines are dropped. Runs on the UI thread.

#include <string>
#include <string_view>

#include "app/EventLog.h"

namespace vardeno::program {

using Level = app::LogLevel;

class LogOutput {
  public:
    // The descriptors stay the caller's. `journal`: write the priority prefixes.
    LogOutput(int outFd, int errFd, bool journal);

    // Prefixes when JOURNAL_STREAM ("<device>:<inode>") names the stream `errFd` is.
    static bool JournalFromEnvironment(int errFd);

    // "<time> <kind> <text>": Info to the output, the others to the error stream.
    void line(Level level, std::string_view kind, std::string_view text);

  private:
    struct Stream {
        int fd;
        bool broken = false;
    };
    // False when the stream is (now) broken; the line is then dropped.
    bool write(Stream& stream, std::string_view text);

    Stream out_;
    Stream err_;
    bool journal_;
};

// Local time with milliseconds and its UTC offset: 2026-12-22T09:00:00.123+01:00.
std::string LocalTimestamp();

}  // namespace vardeno::program
