#pragma once
// The journal's rows beside the window: entries that could not go into the journal
// and are kept in memory only until it takes them again, and the check of every row
// read back from it before its file is sent.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "upload/UploadQueue.h"

namespace vardeno::upload {

// UI thread: the destination folder the journal's rows are checked against.
void SetUploadRoot(UploadShared& shared, std::string destination);

// The queued entries the journal does not hold yet, oldest first, each once however
// many windows hold it; with `taken`, also the ones a run is sending (at the close, when
// no later chance follows).
std::vector<TFichier> MemoryOnlyEntries(const UploadShared& shared, bool taken);

// What became of the entries the journal took: rows whose entries went from every
// window meanwhile (sent, given up, or taken by a run) must leave the journal again, or
// their files would be sent twice; a target whose window no longer holds one had it.
struct Adopted {
    std::vector<std::int64_t> gone;
    std::vector<std::pair<std::int64_t, std::string>> done;  // row, target
};

// The journal took `entries` (from MemoryOnlyEntries, same `taken`) as rows `ids`:
// each entry still queued becomes its row in every window that holds it. One that a
// window has no room for in order goes back to the journal side and is read from there
// in its turn.
Adopted AdoptJournalRows(UploadShared& shared, std::span<const TFichier> entries,
                         std::span<const std::int64_t> ids, bool taken);

// Why a row read back from the journal must not be sent: a damaged or hand-made
// journal could name any file on the disk, or a remote name outside the login
// folder. Empty for a file under `destination` (the folders and the name plain
// names) with a plain remote name. An empty destination checks the names only.
std::string RowProblem(const TFichier& row, std::string_view destination);

}  // namespace vardeno::upload
