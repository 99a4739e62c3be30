#pragma once
// SIGINT and SIGTERM as a Qt signal, so that they end the program through its
// close sequence instead of killing it with unsaved settings.

#include <QObject>
#include <QString>

namespace vardeno::gui {

// Blocks SIGINT and SIGTERM in the calling thread and in every thread it starts
// later, so that only StopSignals sees them. Call before any thread starts.
void BlockStopSignals();

class StopSignals : public QObject {
    Q_OBJECT
  public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

  signals:
    // "SIGINT" or "SIGTERM"; emitted on the thread that made this object.
    void stopRequested(const QString& name);

  private:
    int fd_ = -1;
};

}  // namespace vardeno::gui
