/*
 * Adjusts how many sessions serve one upload target by how long files stay untaken. The
 * constructor makes the first session, and repeated Start() calls start it, update wanted_, make
 * missing sessions and start the further ones. When wanted_ falls, sessions already made stay in
 * sessions_ but are no longer started here.
 */
#include "upload/TargetSessions.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace vardeno::upload {

TargetSessions::TargetSessions(UploadShared& shared, MakeSession make, Limit limit, Untaken untaken,
                               std::chrono::milliseconds openAfter)
    : shared_(shared),
      make_(std::move(make)),
      limit_(std::move(limit)),
      untaken_(std::move(untaken)),
      openAfter_(openAfter) {
    OpenedSession firstSession = make_(0);
    if (firstSession.worker == nullptr) {
        throw std::logic_error("an upload target needs its first session");
    }
    sessions_.push_back(std::move(firstSession));
}

// The further sessions go first: they take from the queue the first one refills.
TargetSessions::~TargetSessions() {
    while (sessions_.size() > 1) {
        sessions_.pop_back();
    }
}

void TargetSessions::Start() {
    first().Start();
    int limit = 1;
    {
        // The lock covers the limit_ call alone; a limit below 1 counts as 1, so the first session
        // always remains wanted.
        std::lock_guard lock(shared_.Upload_Lock);
        limit = std::max(1, limit_(shared_));
    }
    const auto now = std::chrono::steady_clock::now();
    // A first session that waits after a failure would only see its fellows fail too.
    if (!untaken_(shared_) || !first().Running()) {
        untakenSince_.reset();
        wanted_ = 1;
    } else if (!untakenSince_) {
        untakenSince_ = now;
    } else if (now - *untakenSince_ >= openAfter_ && wanted_ < limit) {
        // One session is added per waiting period: with openAfter_ at 10 s and files untaken since
        // 0 s, a call at 10 s wants two and one at 20 s wants three.
        ++wanted_;
        untakenSince_ = now;
    }
    wanted_ = std::min(wanted_, limit);
    while (made() < wanted_ && !cannotMakeMore_) {
        OpenedSession next = make_(made());
        if (next.worker == nullptr) {
            // Nothing here resets this flag, so make_ is not asked again.
            cannotMakeMore_ = true;
            break;
        }
        sessions_.push_back(std::move(next));
    }
    for (int i = 1; i < std::min(wanted_, made()); ++i) {
        sessions_[static_cast<std::size_t>(i)].worker->Start();
    }
}

void TargetSessions::closeStep() {
    for (OpenedSession& session : sessions_) {
        FormCloseFtp(*session.worker);
    }
}

}  // namespace vardeno::upload
