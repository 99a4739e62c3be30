/*
 * Turns SIGINT and SIGTERM into readable data on a descriptor and emits them as a Qt signal from
 * the event loop. This works only while both are blocked, since a thread that leaves them
 * unblocked would take their default action. On platforms other than Linux nothing is blocked and
 * stopRequested is never emitted.
 */
#include "StopSignals.h"

#include <QSocketNotifier>

#ifdef __linux__
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>
#endif

namespace vardeno::gui {
namespace {

#ifdef __linux__
sigset_t StopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}
#endif

}  // namespace

void BlockStopSignals() {
#ifdef __linux__
    const sigset_t set = StopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
#endif
}

// Blocking here covers this thread and those it starts later; threads already running keep their
// own mask.
StopSignals::StopSignals(QObject* parent) : QObject(parent) {
#ifdef __linux__
    // A signal file descriptor, read in the event loop: nothing runs inside a
    // signal handler.
    BlockStopSignals();
    const sigset_t set = StopSet();
    fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd_ < 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        signalfd_siginfo info{};
        // Several signals may be waiting, so it reads until none is left. The descriptor is
        // non-blocking, or the last read would stall the event loop.
        while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            emit stopRequested(info.ssi_signo == SIGINT ? QStringLiteral("SIGINT")
                                                        : QStringLiteral("SIGTERM"));
        }
    });
#endif
}

StopSignals::~StopSignals() {
#ifdef __linux__
    if (fd_ >= 0) {
        ::close(fd_);
    }
#endif
}

}  // namespace vardeno::gui
