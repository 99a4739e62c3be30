#pragma once
// The upload journal as the record of named files: each recording is entered
// before its rename and confirmed after it, on the thread that names the files.

#include <vector>

#include "record/FileCommitter.h"
#include "upload/UploadJournal.h"

namespace vardeno::app {

class JournalNames final : public record::NameLog {
  public:
    // The recorder's connection; it outlives this.
    explicit JournalNames(upload::UploadJournal& journal) : journal_(journal) {}

    void entering(std::vector<record::NamedFile>& files) override;
    void renaming(const record::NamedFile& file) override;
    void named(const std::vector<record::NamedFile>& files) override;

  private:
    upload::UploadJournal& journal_;
};

}  // namespace vardeno::app
