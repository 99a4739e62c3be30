#include "app/JournalNames.h"

#include <cstdint>

namespace vardeno::app {
namespace {

upload::TFichier EntryOf(const record::SavedFile& saved) {
    return {saved.Local_Path, saved.Remote_Name, saved.Day_Folder};
}

}  // namespace

void JournalNames::entering(std::vector<record::NamedFile>& files) {
    std::vector<upload::UploadJournal::Naming> rows;
    std::vector<record::NamedFile*> entered;
    for (record::NamedFile& file : files) {
        if (file.error.empty()) {
            rows.push_back({EntryOf(file.saved), file.recordedAtMs, file.sameName});
            entered.push_back(&file);
        }
    }
    const std::vector<upload::UploadJournal::Added> added = journal_.enterNaming(rows);
    for (std::size_t i = 0; i < entered.size() && i < added.size(); ++i) {
        entered[i]->logId = added[i].id;
        entered[i]->replaced = added[i].replaced;
    }
}

void JournalNames::renaming(const record::NamedFile& file) {
    journal_.renameRow(file.logId, EntryOf(file.saved));
}

void JournalNames::named(const std::vector<record::NamedFile>& files) {
    std::vector<std::int64_t> placed;
    std::vector<std::int64_t> failed;
    for (const record::NamedFile& file : files) {
        if (file.logId != 0) {
            (file.error.empty() ? placed : failed).push_back(file.logId);
        }
    }
    journal_.named(placed, failed);
}

}  // namespace vardeno::app
