#pragma once
// An upload target in memory, registered with a worker through the same seam as
// the FTP target: it keeps what it was sent and fails as the test scripts it.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "upload/TargetFailure.h"
#include "upload/UploadQueue.h"
#include "upload/UploadTarget.h"
#include "upload/UploadWorker.h"

namespace vardeno::fakes {

// What the target saw and will do; the test keeps it, the worker owns the target.
class FakeStore {
  public:
    struct Sent {
        std::string remotePath;  // day folder and name, as the store holds it
        bool sameName = false;
    };

    // The next opens, or the next sends, fail with these, one each, in turn.
    void failOpens(std::vector<upload::FailureKind> kinds) { script(openFailures_, kinds); }
    void failSends(std::vector<upload::FailureKind> kinds) { script(sendFailures_, kinds); }
    // Whether files go there and the account the wait after failures compares.
    void set(bool enabled, std::string account) {
        std::lock_guard lock(mutex_);
        enabled_ = enabled;
        account_ = std::move(account);
    }
    std::vector<Sent> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    int opens() const {
        std::lock_guard lock(mutex_);
        return opens_;
    }

  private:
    friend class FakeTarget;
    friend upload::WorkerTarget FakeWorkerTarget(FakeStore& store);

    void script(std::deque<upload::FailureKind>& queue,
                const std::vector<upload::FailureKind>& kinds) {
        std::lock_guard lock(mutex_);
        queue.insert(queue.end(), kinds.begin(), kinds.end());
    }
    std::optional<upload::FailureKind> next(std::deque<upload::FailureKind>& queue) {
        if (queue.empty()) {
            return std::nullopt;
        }
        const upload::FailureKind kind = queue.front();
        queue.pop_front();
        return kind;
    }

    mutable std::mutex mutex_;
    std::deque<upload::FailureKind> openFailures_, sendFailures_;
    std::vector<Sent> sent_;
    int opens_ = 0;
    bool connected_ = false;
    bool enabled_ = true;
    std::string account_ = "store";
};

class FakeTarget final : public upload::UploadTarget {
  public:
    explicit FakeTarget(FakeStore& store) : store_(store) {}

    std::string_view name() const override { return "fake"; }
    void open() override {
        std::lock_guard lock(store_.mutex_);
        if (store_.connected_) {
            return;
        }
        ++store_.opens_;
        if (const auto kind = store_.next(store_.openFailures_)) {
            throw upload::TargetFailure(*kind, "Store unreachable", "cannot reach the store");
        }
        store_.connected_ = true;
    }
    void send(const upload::UploadItem& item, bool sameName) override {
        std::lock_guard lock(store_.mutex_);
        if (const auto kind = store_.next(store_.sendFailures_)) {
            if (*kind == upload::FailureKind::Transient) {
                store_.connected_ = false;
            }
            throw upload::TargetError(*kind, "the store refused " + item.remoteName);
        }
        store_.sent_.push_back({item.dayFolder + item.remoteName, sameName});
    }
    void close() noexcept override {
        std::lock_guard lock(store_.mutex_);
        store_.connected_ = false;
    }
    void requestAbort() noexcept override {}
    bool connected() const override {
        std::lock_guard lock(store_.mutex_);
        return store_.connected_;
    }

  private:
    FakeStore& store_;
};

inline upload::WorkerTarget FakeWorkerTarget(FakeStore& store) {
    return upload::WorkerTarget{
        .target = std::make_unique<FakeTarget>(store),
        .enabled =
            [&store](const upload::UploadShared&) {
                std::lock_guard lock(store.mutex_);
                return store.enabled_;
            },
        .account =
            [&store](const upload::UploadShared&) {
                std::lock_guard lock(store.mutex_);
                return store.account_;
            },
        .configure = [](const upload::UploadShared&) {},
    };
}

}  // namespace vardeno::fakes
