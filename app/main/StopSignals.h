#pragma once
// SIGINT and SIGTERM as a Qt signal, so that they end the program through its
// close sequence instead of killing it with unsaved settings.

#include <QObject>
#include <QString>

namespace vardeno::program {

// One at a time: while it exists, SIGINT and SIGTERM only report to it.
class StopSignals : public QObject {
    Q_OBJECT
  public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

  signals:
    // "SIGINT" or "SIGTERM"; emitted on the thread that made this object.
    void stopRequested(const QString& name);

  private:
    int readFd_ = -1;
    int writeFd_ = -1;
};

}  // namespace vardeno::program
