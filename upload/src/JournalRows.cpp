/*
 * Ties upload entries held in memory to their journal rows, and checks whether a row's names and
 * paths can be used. MemoryOnlyEntries() copies the entries without a row out of the windows'
 * queues; AdoptJournalRows() takes such a list with the row ids and writes the ids into those
 * queues. Both hold Upload_Lock while they run but not in between, so the second looks its entries
 * up afresh by path and remote name. RowProblem() works on its arguments alone and takes no lock.
 */
#include "upload/JournalRows.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "upload/RemoteFolders.h"
#include "util/Files.h"
#include "util/Text.h"

namespace vardeno::upload {
namespace {

// An entry that has a row id does not match, so an id once given is not overwritten. With `taken`
// false, an entry marked Sent does not match either.
bool Matches(const TFichier& queued, const TFichier& entry, bool taken) {
    return queued.Journal_Id == 0 && (taken || !queued.Sent) &&
           queued.Local_Path == entry.Local_Path && queued.Remote_Name == entry.Remote_Name;
}

// Why `relative` (folders and a name, joined by the separator) leaves its folder.
std::string PathProblem(std::string_view relative) {
    std::size_t start = 0;
    while (true) {
        const std::size_t end = relative.find(util::kSeparator, start);
        // On the last part `end` is npos, and substr() cuts the oversized count to what is left.
        // With '/' as separator "2026/12" gives "2026", then "12".
        const std::string_view part = relative.substr(start, end - start);
        if (std::string problem = util::PlainNameProblem(part); !problem.empty()) {
            return "\"" + std::string(part) + "\" " + problem;
        }
        if (end == std::string_view::npos) {
            return {};
        }
        start = end + 1;
    }
}

}  // namespace

void SetUploadRoot(UploadShared& shared, std::string destination) {
    std::lock_guard lock(shared.Upload_Lock);
    shared.Upload_Root = std::move(destination);
}

std::vector<TFichier> MemoryOnlyEntries(const UploadShared& shared, bool taken) {
    std::lock_guard lock(shared.Upload_Lock);
    std::vector<TFichier> entries;
    if (!shared.Journaled) {
        return entries;
    }
    const auto gather = [&](const std::deque<TFichier>& queue) {
        for (const TFichier& entry : queue) {
            // The same test as in Matches(), so both calls need the same `taken` to see the same
            // entries.
            if (entry.Journal_Id != 0 || !(taken || !entry.Sent)) {
                continue;
            }
            // Another window's copy of the same file is the same entry.
            const bool known = std::any_of(entries.begin(), entries.end(), [&](const TFichier& e) {
                return e.Local_Path == entry.Local_Path && e.Remote_Name == entry.Remote_Name;
            });
            if (!known) {
                entries.push_back(entry);
            }
        }
    };
    gather(shared.Upload_Queue);
    for (const auto& [name, window] : shared.Other_Windows) {
        gather(window.Queue);
    }
    return entries;
}

Adopted AdoptJournalRows(UploadShared& shared, std::span<const TFichier> entries,
                         std::span<const std::int64_t> ids, bool taken) {
    Adopted adopted;
    std::lock_guard lock(shared.Upload_Lock);
    // ids[i] belongs to entries[i]. The shorter list ends the loop, and entries past it keep the
    // id 0.
    for (std::size_t i = 0; i < entries.size() && i < ids.size(); ++i) {
        std::vector<std::string> without;
        bool held = false;
        ForEachWindow(shared, [&](std::string_view name, WindowRef window) {
            auto& queue = window.queue;
            const auto it = std::find_if(queue.begin(), queue.end(), [&](const TFichier& queued) {
                return Matches(queued, entries[i], taken);
            });
            if (it == queue.end()) {
                // A window of a target that is off is not filled: it had nothing.
                if (name == "ftp" || TargetOn(shared, name)) {
                    without.emplace_back(name);
                }
                return;
            }
            held = true;
            // The window reads the journal after its newest row: while rows wait beyond it,
            // a newer row in it would hide them.
            shared.Last_Journal_Id = std::max(shared.Last_Journal_Id, ids[i]);
            if (window.beyond && !it->Sent) {
                queue.erase(it);
            } else {
                it->Journal_Id = ids[i];
            }
        });
        // No window holds the entry now, so the id goes into `gone` alone and the names in
        // `without` are dropped.
        if (!held) {
            adopted.gone.push_back(ids[i]);
            continue;
        }
        for (std::string& name : without) {
            adopted.done.emplace_back(ids[i], std::move(name));
        }
    }
    return adopted;
}

std::string RowProblem(const TFichier& row, std::string_view destination) {
    if (std::string problem = util::PlainNameProblem(row.Remote_Name); !problem.empty()) {
        return "its remote name " + problem;
    }
    if (!row.Day_Folder.empty()) {
        // Must come before RemoteFolderName() below, which cuts the last character without looking
        // at it.
        if (row.Day_Folder.back() != util::kSeparator) {
            return "its folder does not end with the separator";
        }
        const std::string_view folders(row.Day_Folder.data(), row.Day_Folder.size() - 1);
        if (std::string problem = PathProblem(folders); !problem.empty()) {
            return "its folder " + problem;
        }
        if (std::string problem = util::PlainNameProblem(RemoteFolderName(row.Day_Folder));
            !problem.empty()) {
            return "its remote folder " + problem;
        }
    }
    const std::string_view local = row.Local_Path;
    // The separator in front makes the whole last part count: "/d/xa.jpg" does not pass for
    // "a.jpg".
    if (!local.ends_with(util::kSeparator + row.Remote_Name)) {
        return "its file is not called " + row.Remote_Name;
    }
    if (destination.empty()) {
        return {};
    }
    // The final separator keeps a destination "/data" from taking in "/database/a.jpg".
    if (!local.starts_with(destination) || destination.back() != util::kSeparator) {
        return "its file " + row.Local_Path + " is not in the destination folder";
    }
    // starts_with() compares text alone, so the parts after the destination are checked one by one
    // as well.
    if (std::string problem = PathProblem(local.substr(destination.size())); !problem.empty()) {
        return "its file " + row.Local_Path + " leaves the destination folder: " + problem;
    }
    return {};
}

}  // namespace vardeno::upload
