#include "StopSignals.h"

#include <QSocketNotifier>
#include <atomic>

#ifdef __unix__
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace vardeno::program {
namespace {

#ifdef __unix__
// The pipe's write end, the one thing a signal handler may touch. Handlers, not
// a blocked signal mask: programs started from here (the browser of the link,
// GStreamer's helpers) inherit a mask, but not handlers.
std::atomic<int> signalPipe{-1};

void OnStopSignal(int signo) {
    const int fd = signalPipe.load();
    if (fd >= 0) {
        const char byte = static_cast<char>(signo);
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
}

void OnBrokenPipe(int) {}

void SetHandler(int signo, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(signo, &action, nullptr);
}
#endif

}  // namespace

StopSignals::StopSignals(QObject* parent) : QObject(parent) {
#ifdef __unix__
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    readFd_ = fds[0];
    writeFd_ = fds[1];
    signalPipe.store(writeFd_);
    SetHandler(SIGINT, OnStopSignal);
    SetHandler(SIGTERM, OnStopSignal);
    SetHandler(SIGHUP, OnStopSignal);
    auto* notifier = new QSocketNotifier(readFd_, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        while (::read(readFd_, &byte, 1) == 1) {
            emit stopRequested(byte == SIGINT   ? QStringLiteral("SIGINT")
                               : byte == SIGHUP ? QStringLiteral("SIGHUP")
                                                : QStringLiteral("SIGTERM"));
        }
    });
#endif
}

void KeepRunningOnBrokenPipe() {
#ifdef __unix__
    // A handler that does nothing rather than SIG_IGN, which programs started from
    // here would inherit: a write to a pipe without a reader then fails with EPIPE.
    SetHandler(SIGPIPE, OnBrokenPipe);
#endif
}

StopSignals::~StopSignals() {
#ifdef __unix__
    if (writeFd_ < 0) {
        return;
    }
    SetHandler(SIGINT, SIG_DFL);
    SetHandler(SIGTERM, SIG_DFL);
    SetHandler(SIGHUP, SIG_DFL);
    signalPipe.store(-1);
    ::close(writeFd_);
    ::close(readFd_);
#endif
}

}  // namespace vardeno::program
