#pragma once
// The files waiting for upload, as housekeeping sees them: the entries of
// Upload_Queue that no run has taken yet. Called on the housekeeping thread.

#include <string>
#include <string_view>
#include <unordered_set>

#include "storage/Sweep.h"
#include "upload/UploadQueue.h"

namespace vardeno::app {

class QueueBacklog final : public storage::UploadBacklog {
  public:
    explicit QueueBacklog(upload::UploadShared& shared) : shared_(shared) {}

    // None while uploading is off: the queue then only grows, and nothing in it waits.
    std::unordered_set<std::string> waitingFiles() override;
    // Takes the entry out of the queue; an entry a run has taken stays with the run.
    void giveUp(const std::string& path, std::string_view reason) override;

  private:
    upload::UploadShared& shared_;
};

}  // namespace vardeno::app
