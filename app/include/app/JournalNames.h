#pragma once
// The upload journal as the record of named files: each recording is entered
// before its rename and confirmed after it, on the thread that names the files.
// Files named while the journal could not take them wait in memory and are
// entered, oldest first, before the next new ones once it takes entries again.

#include <cstddef>
#include <mutex>
#include <vector>

#include "record/FileCommitter.h"
#include "upload/UploadJournal.h"
#include "upload/UploadQueue.h"

namespace vardeno::app {

class JournalNames final : public record::NameLog {
  public:
    // The recorder's connection and the queue; both outlive this.
    JournalNames(upload::UploadJournal& journal, upload::UploadShared& shared)
        : journal_(journal), shared_(shared) {}

    void entering(std::vector<record::NamedFile>& files) override;
    void renaming(const record::NamedFile& file) override;
    void named(const std::vector<record::NamedFile>& files) override;
    void catchUp() override;

    // At the close: every entry still in memory only, the one being sent too, is
    // entered. Throws JournalError when the journal cannot take them.
    void enterAtClose();
    // How many entries the journal does not hold (at the close, the one being sent too).
    std::size_t memoryOnly(bool taken) const;

  private:
    void enterMemoryOnly(bool taken);

    upload::UploadJournal& journal_;
    upload::UploadShared& shared_;
    // The committer's thread and the close use the one connection: never at once.
    mutable std::mutex mutex_;
};

}  // namespace vardeno::app
