#include "upload/JournalRows.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "upload/RemoteFolders.h"
#include "util/Files.h"
#include "util/Text.h"

namespace vardeno::upload {
namespace {

bool Matches(const TFichier& queued, const TFichier& entry, bool taken) {
    return queued.Journal_Id == 0 && (taken || !queued.Sent) &&
           queued.Local_Path == entry.Local_Path && queued.Remote_Name == entry.Remote_Name;
}

// Why `relative` (folders and a name, joined by the separator) leaves its folder.
std::string PathProblem(std::string_view relative) {
    std::size_t start = 0;
    while (true) {
        const std::size_t end = relative.find(util::kSeparator, start);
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
    for (const TFichier& entry : shared.Upload_Queue) {
        if (entry.Journal_Id == 0 && (taken || !entry.Sent)) {
            entries.push_back(entry);
        }
    }
    return entries;
}

std::vector<std::int64_t> AdoptJournalRows(UploadShared& shared, std::span<const TFichier> entries,
                                           std::span<const std::int64_t> ids, bool taken) {
    std::vector<std::int64_t> gone;
    std::lock_guard lock(shared.Upload_Lock);
    auto& queue = shared.Upload_Queue;
    for (std::size_t i = 0; i < entries.size() && i < ids.size(); ++i) {
        const auto it = std::find_if(queue.begin(), queue.end(), [&](const TFichier& queued) {
            return Matches(queued, entries[i], taken);
        });
        if (it == queue.end()) {
            gone.push_back(ids[i]);
            continue;
        }
        // The window reads the journal after its newest row: while rows wait beyond it,
        // a newer row in it would hide them.
        shared.Last_Journal_Id = std::max(shared.Last_Journal_Id, ids[i]);
        if (shared.Journal_Beyond && !it->Sent) {
            queue.erase(it);
        } else {
            it->Journal_Id = ids[i];
        }
    }
    return gone;
}

std::string RowProblem(const TFichier& row, std::string_view destination) {
    if (std::string problem = util::PlainNameProblem(row.Remote_Name); !problem.empty()) {
        return "its remote name " + problem;
    }
    if (!row.Day_Folder.empty()) {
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
    if (!local.ends_with(util::kSeparator + row.Remote_Name)) {
        return "its file is not called " + row.Remote_Name;
    }
    if (destination.empty()) {
        return {};
    }
    if (!local.starts_with(destination) || destination.back() != util::kSeparator) {
        return "its file " + row.Local_Path + " is not in the destination folder";
    }
    if (std::string problem = PathProblem(local.substr(destination.size())); !problem.empty()) {
        return "its file " + row.Local_Path + " leaves the destination folder: " + problem;
    }
    return {};
}

}  // namespace vardeno::upload
