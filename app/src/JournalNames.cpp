/*
 * Keeps the upload journal's rows in step with files while they are being named. Entering writes
 * the rows and stores each id in the file's logId; renaming and named later find the rows by that
 * id, so they must come after it. Files queued in memory without a row are entered too, through
 * one shared helper, and the mutex keeps these journal updates from interleaving.
 */
#include "app/JournalNames.h"

#include <chrono>
#include <cstdint>

#include "upload/JournalRows.h"

namespace vardeno::app {
namespace {

upload::TFichier EntryOf(const record::SavedFile& saved) {
    return {saved.Local_Path, saved.Remote_Name, saved.Day_Folder};
}

std::int64_t NowMs() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

}  // namespace

// Callers hold mutex_, or two threads could enter the same files twice. If enterNamed throws,
// nothing has been adopted yet. Adoption then names the rows to remove and the targets to mark
// done; without that step the journal would disagree with the queue.
void JournalNames::enterMemoryOnly(bool taken) {
    const std::vector<upload::TFichier> entries = upload::MemoryOnlyEntries(shared_, taken);
    if (entries.empty()) {
        return;
    }
    const std::vector<std::int64_t> ids = journal_.enterNamed(entries, NowMs());
    const upload::Adopted adopted = upload::AdoptJournalRows(shared_, entries, ids, taken);
    for (const std::int64_t id : adopted.gone) {
        journal_.remove(id);
    }
    for (const auto& [id, target] : adopted.done) {
        journal_.markDone(id, target);
    }
}

void JournalNames::entering(std::vector<record::NamedFile>& files) {
    std::lock_guard lock(mutex_);
    // Before the new ones: the journal keeps the order they were recorded in.
    enterMemoryOnly(false);
    std::vector<upload::UploadJournal::Naming> rows;
    std::vector<record::NamedFile*> entered;
    for (record::NamedFile& file : files) {
        if (file.error.empty()) {
            rows.push_back({EntryOf(file.saved), file.recordedAtMs, file.sameName});
            entered.push_back(&file);
        }
    }
    const std::vector<upload::UploadJournal::Added> added = journal_.enterNaming(rows);
    // Results line up with the entered files, not with all files: for A, a failed B, and C,
    // added[1] belongs to C.
    for (std::size_t i = 0; i < entered.size() && i < added.size(); ++i) {
        entered[i]->logId = added[i].id;
        entered[i]->replaced = added[i].replaced;
    }
}

void JournalNames::renaming(const record::NamedFile& file) {
    std::lock_guard lock(mutex_);
    journal_.renameRow(file.logId, EntryOf(file.saved));
}

void JournalNames::named(const std::vector<record::NamedFile>& files) {
    std::lock_guard lock(mutex_);
    std::vector<std::int64_t> placed;
    std::vector<std::int64_t> failed;
    for (const record::NamedFile& file : files) {
        // A logId of 0 means the file has no row to settle.
        if (file.logId != 0) {
            (file.error.empty() ? placed : failed).push_back(file.logId);
        }
    }
    journal_.named(placed, failed);
}

void JournalNames::catchUp() {
    std::lock_guard lock(mutex_);
    enterMemoryOnly(false);
}

void JournalNames::enterAtClose() {
    std::lock_guard lock(mutex_);
    enterMemoryOnly(true);
}

// Recorder::finishFiles calls this with true after a failed enterAtClose, so it counts by the same
// choice of entries.
std::size_t JournalNames::memoryOnly(bool taken) const {
    return upload::MemoryOnlyEntries(shared_, taken).size();
}

}  // namespace vardeno::app
