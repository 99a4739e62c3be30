#pragma once
// One window per settings folder: the running window listens on a local socket in
// the settings folder, and a second start from the desktop's menu asks it to come
// to the front instead of exiting without a word. Only the holder of the folder's
// lock listens, so a socket file left by a killed recorder is stale and replaced.
// Runs on the UI thread.

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <functional>

namespace vardeno::gui {

class SingleInstance : public QObject {
    Q_OBJECT
  public:
    static constexpr int kAnswerMs = 3000;

    // The socket of the window on `App_Dir` (which ends with the separator).
    static QString SocketPath(const QString& App_Dir);
    // Why the folder is no place for the socket (another user could replace it), or empty.
    static QString FolderProblem(const QString& App_Dir);

    // Listens for second starts; each one runs `onRaise`. Call while holding the folder's lock.
    SingleInstance(const QString& App_Dir, std::function<void()> onRaise, QObject* parent);
    // Empty when listening, else why not (the second start then gets the usual message).
    const QString& error() const { return error_; }

    // The second start's side: true when a window on `App_Dir` answered that it came to
    // the front within kAnswerMs.
    static bool RaiseRunning(const QString& App_Dir);

  private:
    QLocalServer server_;
    std::function<void()> onRaise_;
    QString error_;
};

}  // namespace vardeno::gui
