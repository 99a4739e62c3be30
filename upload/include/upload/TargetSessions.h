#pragma once
// The sessions of one target. The first is always there; while files wait that no
// session has taken, longer than a few seconds and while the first is sending, one
// more session opens at a time, up to the target's limit: over a link with a long
// round trip one session cannot keep up with the recording. Each further session is
// a worker of its own on the same queue (its own connection, and journal connection,
// taking the next untaken entry as the first does) and closes once it finds nothing
// left to take.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "upload/UploadJournal.h"
#include "upload/UploadQueue.h"
#include "upload/UploadWorker.h"

namespace vardeno::upload {

// A session's worker and the journal connection it alone uses (null: none).
struct OpenedSession {
    std::unique_ptr<UploadJournal> journal;
    std::unique_ptr<UploadWorker> worker;
};

class TargetSessions final : public UploadStarter {
  public:
    // Makes session `index` (0 is the first, made at once). A session it cannot make
    // (no worker) leaves the target with the sessions it has.
    using MakeSession = std::function<OpenedSession(int index)>;
    // Under Upload_Lock: how many sessions the target may have now.
    using Limit = std::function<int(const UploadShared&)>;
    // Whether files wait for the target that no session has taken (it takes Upload_Lock).
    using Untaken = std::function<bool(const UploadShared&)>;

    TargetSessions(UploadShared& shared, MakeSession make, Limit limit, Untaken untaken,
                   std::chrono::milliseconds openAfter = std::chrono::seconds(3));
    ~TargetSessions() override;
    TargetSessions(const TargetSessions&) = delete;
    TargetSessions& operator=(const TargetSessions&) = delete;

    // UI thread, every frame tick: starts the first session and as many more as the
    // backlog asks for.
    void Start() override;
    // The first session: the connection test's, and the one whose status is shown.
    UploadWorker& first() { return *sessions_.front().worker; }
    // The upload step of the close sequence, for every session.
    void closeStep();
    // Sessions made so far (they stay, asleep and closed, once made).
    int made() const { return static_cast<int>(sessions_.size()); }

  private:
    UploadShared& shared_;
    MakeSession make_;
    Limit limit_;
    Untaken untaken_;
    const std::chrono::milliseconds openAfter_;
    std::vector<OpenedSession> sessions_;
    int wanted_ = 1;  // sessions the backlog asks for now
    // Since when some file has waited untaken while the first session was sending.
    std::optional<std::chrono::steady_clock::time_point> untakenSince_;
    bool cannotMakeMore_ = false;
};

}  // namespace vardeno::upload
