/*
 * Runs a short exchange over a local socket: the second start sends "raise\n", the running window
 * answers "raised\n", runs its callback and closes the connection. Both sides first put the folder
 * through the same check and give up if it fails. The listening side works through signals in the
 * event loop, while the asking side blocks in timed waits and needs no event loop.
 */
#include "SingleInstance.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QTimer>
#include <utility>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace vardeno::gui {
namespace {

// The view stops before the literal's terminating null, so the sizes are 6 and 7 bytes, newline
// included; both sides count on them.
constexpr QByteArrayView kRaise = "raise\n";
constexpr QByteArrayView kRaised = "raised\n";

}  // namespace

QString SingleInstance::SocketPath(const QString& App_Dir) {
    return App_Dir + QStringLiteral("vardeno.window");
}

QString SingleInstance::FolderProblem(const QString& App_Dir) {
    const QFileInfo folder(App_Dir);
    if (!folder.isDir()) {
        return QStringLiteral("%1 is not a folder").arg(App_Dir);
    }
#ifdef Q_OS_UNIX
    if (folder.ownerId() != ::geteuid()) {
        return QStringLiteral("%1 belongs to another user").arg(App_Dir);
    }
#endif
    // One of the two bits is enough to refuse: mode 0775 fails, 0755 passes.
    if (folder.permissions() & (QFile::WriteGroup | QFile::WriteOther)) {
        return QStringLiteral("others may write to %1").arg(App_Dir);
    }
    return {};
}

SingleInstance::SingleInstance(const QString& App_Dir, std::function<void()> onRaise,
                               QObject* parent)
    : QObject(parent), onRaise_(std::move(onRaise)) {
    error_ = FolderProblem(App_Dir);
    if (!error_.isEmpty()) {
        return;
    }
    const QString path = SocketPath(App_Dir);
    // The lock is ours, so a socket there is a killed recorder's.
    QLocalServer::removeServer(path);
    // Has to be set before listen, which creates the socket with these access rights.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(path)) {
        error_ = server_.errorString();
        return;
    }
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        // One newConnection signal can stand for several waiting peers, so the queue is emptied.
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // A local socket is a stream, and the request may come in pieces. Fewer than 6
                // bytes stay buffered until the next readyRead looks again.
                if (socket->bytesAvailable() < kRaise.size()) {
                    return;
                }
                if (socket->read(kRaise.size()) == kRaise) {
                    // The answer is sent before the callback runs, so that a slow callback does
                    // not use up the asking side's wait.
                    socket->write(kRaised.data(), kRaised.size());
                    socket->flush();
                    onRaise_();
                }
                // Any other 6 bytes end here without an answer, which the asking side takes as a
                // failure. The disconnect also leads to the socket's deletion.
                socket->disconnectFromServer();
            });
            // A peer that says nothing is not waited for.
            QTimer::singleShot(kAnswerMs, socket, [socket] { socket->abort(); });
        }
    });
}

bool SingleInstance::RaiseRunning(const QString& App_Dir) {
    if (!FolderProblem(App_Dir).isEmpty()) {
        return false;
    }
    QLocalSocket socket;
    socket.connectToServer(SocketPath(App_Dir));
    if (!socket.waitForConnected(kAnswerMs)) {
        return false;
    }
    socket.write(kRaise.data(), kRaise.size());
    if (!socket.waitForBytesWritten(kAnswerMs)) {
        return false;
    }
    QByteArray reply;
    // Gathers the answer from however many pieces it comes in and stops at 7 bytes, at a timeout
    // or when the peer closes. A short reply then fails the comparison.
    while (reply.size() < kRaised.size() && socket.waitForReadyRead(kAnswerMs)) {
        reply += socket.read(kRaised.size() - reply.size());
    }
    return reply == kRaised;
}

}  // namespace vardeno::gui
