#pragma once
// The way the upload worker's texts reach the UI thread, for the window and the
// headless runner alike.

#include <QObject>
#include <QPointer>
#include <QThread>
#include <functional>
#include <mutex>
#include <string>

namespace vardeno::program {

// Carries the worker's texts to the UI thread. post() may be called from any
// thread; the receiver runs on the thread of its context object, later.
class TextPost {
  public:
    // The worker's status, the file it sends and each file it has sent; the object
    // store's worker's status and each file it has sent; the web view's lines: what it
    // serves, why it does not start, and its address once it serves; events out's lines,
    // which start with their part's word ("hook ...", "mqtt ...").
    enum class Kind {
        FtpStatus,
        FtpFile,
        FtpUploaded,
        S3Status,
        S3Uploaded,
        Web,
        WebError,
        WebAddress,
        EventsInfo,
        EventsWarning
    };
    using Receiver = std::function<void(Kind, const std::string&)>;

    void setReceiver(QObject* context, Receiver receiver) {
        std::lock_guard lock(mutex_);
        context_ = context;
        receiver_ = std::move(receiver);
    }
    void clearReceiver() { setReceiver(nullptr, {}); }

    // Runs on any thread; never waits for the receiver. On the receiver's own
    // thread the text is shown at once (the connection test blocks that thread).
    void post(Kind kind, std::string text) {
        std::unique_lock lock(mutex_);
        if (!context_ || !receiver_) {
            return;
        }
        if (context_->thread() == QThread::currentThread()) {
            Receiver receiver = receiver_;
            lock.unlock();
            receiver(kind, text);
            return;
        }
        QMetaObject::invokeMethod(
            context_.data(),
            [receiver = receiver_, kind, text = std::move(text)] { receiver(kind, text); },
            Qt::QueuedConnection);
    }

  private:
    std::mutex mutex_;
    QPointer<QObject> context_;
    Receiver receiver_;
};

}  // namespace vardeno::program
