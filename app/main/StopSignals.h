#pragma once
// SIGINT, SIGTERM and SIGHUP (the terminal closed) as a Qt signal, so that they
// end the program through its close sequence instead of killing it with unsaved
// settings.

#include <QObject>
#include <QString>

namespace vardeno::program {

// One at a time: while it exists, SIGINT, SIGTERM and SIGHUP only report to it.
class StopSignals : public QObject {
    Q_OBJECT
  public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

  signals:
    // "SIGINT", "SIGTERM" or "SIGHUP"; emitted on the thread that made this object.
    void stopRequested(const QString& name);

  private:
    int readFd_ = -1;
    int writeFd_ = -1;
};

// A write to a pipe or socket whose reader is gone fails (EPIPE) instead of
// killing the program with SIGPIPE. For the rest of the run.
void KeepRunningOnBrokenPipe();

}  // namespace vardeno::program
