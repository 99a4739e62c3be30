#pragma once
// The files waiting for upload, as housekeeping sees them: the entries of
// Upload_Queue that no run has taken yet and the waiting rows of the upload
// journal beyond that window. Called on the housekeeping thread.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "storage/Sweep.h"
#include "upload/UploadJournal.h"
#include "upload/UploadQueue.h"

namespace vardeno::app {

class QueueBacklog final : public storage::UploadBacklog {
  public:
    // `journalPath`: the journal read on a connection of this thread's own, opened at
    // first use; empty when the files wait in memory only.
    QueueBacklog(upload::UploadShared& shared, std::string journalPath)
        : shared_(shared), journalPath_(std::move(journalPath)) {}

    std::unordered_set<std::string> waitingFiles() override;
    // Only while uploading is on: otherwise nothing is about to be sent, and the files
    // waiting go as any recording does, given up so that the backlog's count stays true.
    bool keepsWaiting() override;
    // Gives the file up in the journal and takes it out of the queue; an entry a run
    // has taken stays with the run.
    void giveUp(const std::string& path, std::string_view reason) override;

  private:
    upload::UploadJournal* journal();

    upload::UploadShared& shared_;
    std::string journalPath_;
    std::unique_ptr<upload::UploadJournal> journal_;
};

}  // namespace vardeno::app
