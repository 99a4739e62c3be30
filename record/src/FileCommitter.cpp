#include "record/FileCommitter.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <set>
#include <utility>

namespace vardeno::record {
namespace {

// The folders whose own entries (in their parents) were flushed are remembered for
// the next batches; a recorder writes into one or two at a time.
constexpr std::size_t kKnownFolders = 8;

std::string FolderOfFile(const SavedFile& saved) {
    return saved.Local_Path.substr(0, saved.Local_Path.size() - saved.Remote_Name.size());
}

// The folder one up from `folder` (which ends with the separator), with its separator.
std::string ParentOf(const std::string& folder) {
    const std::size_t end = folder.find_last_of(util::kSeparator, folder.size() - 2);
    return end == std::string::npos ? std::string() : folder.substr(0, end + 1);
}

}  // namespace

FileCommitter::FileCommitter(NameLog* log, CommitOptions options) : log_(log), options_(options) {
    if (!options_.onCallersThread) {
        thread_ = std::thread(&FileCommitter::run, this);
    }
}

FileCommitter::~FileCommitter() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::uint64_t FileCommitter::hand(WrittenFile file, std::int64_t recordedAtMs) {
    if (options_.onCallersThread) {
        std::uint64_t sequence = 0;
        {
            std::lock_guard lock(mutex_);
            sequence = ++handedCount_;
        }
        std::vector<Handed> batch;
        batch.push_back({std::move(file), recordedAtMs, sequence});
        std::vector<NamedFile> named = commit(std::move(batch));
        std::lock_guard lock(mutex_);
        std::move(named.begin(), named.end(), std::back_inserter(named_));
        doneCount_ = sequence;
        return sequence;
    }
    std::uint64_t sequence = 0;
    {
        std::lock_guard lock(mutex_);
        if (handed_.empty()) {
            firstHanded_ = std::chrono::steady_clock::now();
        }
        sequence = ++handedCount_;
        handed_.push_back({std::move(file), recordedAtMs, sequence});
    }
    wake_.notify_all();
    return sequence;
}

std::vector<NamedFile> FileCommitter::takeNamed() {
    std::lock_guard lock(mutex_);
    return std::exchange(named_, {});
}

std::uint64_t FileCommitter::done() {
    std::lock_guard lock(mutex_);
    return doneCount_;
}

void FileCommitter::finish() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = handedCount_;
    hurry_ = true;
    wake_.notify_all();
    finished_.wait(lock, [&] { return doneCount_ >= target; });
    hurry_ = false;
}

// Runs on the committer's thread until the stop, naming what is left first.
void FileCommitter::run() noexcept {
    std::unique_lock lock(mutex_);
    while (true) {
        if (!wake_.wait_for(lock, options_.catchUpEvery,
                            [this] { return stop_ || !handed_.empty(); })) {
            lock.unlock();
            catchUp();
            lock.lock();
            continue;
        }
        if (handed_.empty()) {
            return;
        }
        wake_.wait_until(lock, firstHanded_ + options_.gather, [this] { return stop_ || hurry_; });
        std::vector<Handed> batch = std::exchange(handed_, {});
        lock.unlock();
        const std::size_t count = batch.size();
        std::vector<NamedFile> named = commit(std::move(batch));
        lock.lock();
        std::move(named.begin(), named.end(), std::back_inserter(named_));
        doneCount_ += count;
        finished_.notify_all();
    }
}

// Runs on the committer's thread. A log that still cannot keep its files said so when
// it first could not; the next try comes with the next batch or the next wait.
void FileCommitter::catchUp() noexcept {
    if (log_ == nullptr) {
        return;
    }
    try {
        log_->catchUp();
    } catch (...) {  // see above
    }
}

namespace {

// Why the file got no name, with the system's reason when there is one.
void Failed(NamedFile& file, const std::exception& e) {
    file.error = e.what();
    if (const auto* fileError = dynamic_cast<const util::FileError*>(&e)) {
        file.code = fileError->code();
    }
}

// A later picture of the same-name file makes an earlier one of the batch moot: its
// temporary file goes with it.
void DropMootPictures(std::vector<FileCommitter::Handed>& batch) {
    std::set<std::string> sameNameSeen;
    std::vector<FileCommitter::Handed> kept;
    for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
        if (!it->file.sameName || sameNameSeen.insert(it->file.saved.Local_Path).second) {
            kept.push_back(std::move(*it));
        }
    }
    batch.assign(std::make_move_iterator(kept.rbegin()), std::make_move_iterator(kept.rend()));
}

}  // namespace

// Flush, enter, rename, flush the folders, confirm: a crash between any two steps
// leaves every named file in the log and no name on a file not yet on the disk.
std::vector<NamedFile> FileCommitter::commit(std::vector<Handed> batch) noexcept {
    std::vector<NamedFile> files;
    try {
        DropMootPictures(batch);
        files.reserve(batch.size());
        for (Handed& handed : batch) {
            NamedFile& file = files.emplace_back();
            file.saved = handed.file.saved;
            file.sameName = handed.file.sameName;
            file.recordedAtMs = handed.recordedAtMs;
            file.sequence = handed.sequence;
            try {
                handed.file.file.flush();
            } catch (const std::exception& e) {
                Failed(file, e);
            }
        }
        enter(files);
        std::vector<NamedFile> unfollowed;  // rows that could not follow a new name: they go
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (files[i].error.empty()) {
                giveName(batch[i].file, files[i], unfollowed);
            }
        }
        flushFolders(files);
        confirm(files, std::move(unfollowed));
    } catch (const std::exception& e) {
        for (NamedFile& file : files) {
            file.error = file.error.empty() ? std::string(e.what()) : file.error;
        }
    } catch (...) {
        for (NamedFile& file : files) {
            file.error =
                file.error.empty() ? "cannot name the recording: unknown error" : file.error;
        }
    }
    return files;
}

void FileCommitter::enter(std::vector<NamedFile>& files) {
    if (log_ == nullptr) {
        return;
    }
    try {
        log_->entering(files);
    } catch (const std::exception& e) {
        for (NamedFile& file : files) {
            file.logId = 0;
            file.logError = file.error.empty() ? e.what() : "";
        }
    }
}

void FileCommitter::giveName(WrittenFile& written, NamedFile& file,
                             std::vector<NamedFile>& unfollowed) {
    try {
        GiveName(written, [&](const SavedFile& next) {
            file.saved = next;
            if (log_ == nullptr || file.logId == 0) {
                return;
            }
            try {
                log_->renaming(file);
            } catch (const std::exception& e) {
                // The file is named all the same, without its row.
                NamedFile& row = unfollowed.emplace_back(file);
                row.error = e.what();
                file.logError = e.what();
                file.logId = 0;
            }
        });
    } catch (const std::exception& e) {
        Failed(file, e);
    }
}

void FileCommitter::confirm(std::vector<NamedFile>& files, std::vector<NamedFile> unfollowed) {
    if (log_ == nullptr) {
        return;
    }
    try {
        std::vector<NamedFile> told = files;
        std::move(unfollowed.begin(), unfollowed.end(), std::back_inserter(told));
        log_->named(told);
    } catch (const std::exception& e) {
        // The rows stay as entered: the next start looks at their files.
        for (NamedFile& file : files) {
            file.logError = file.logError.empty() ? e.what() : file.logError;
        }
    }
}

// Each folder that got a name is flushed; the first time a folder is seen, the
// folders above it up to the destination too, which may have just been made.
void FileCommitter::flushFolders(const std::vector<NamedFile>& files) {
    std::vector<std::string> flushed;
    for (const NamedFile& file : files) {
        if (!file.error.empty()) {
            continue;
        }
        const std::string folder = FolderOfFile(file.saved);
        if (std::find(flushed.begin(), flushed.end(), folder) != flushed.end()) {
            continue;
        }
        flushed.push_back(folder);
        util::FlushFolder(folder);
        if (std::find(knownFolders_.begin(), knownFolders_.end(), folder) != knownFolders_.end()) {
            continue;
        }
        const auto levels = file.sameName
                                ? 1
                                : std::count(file.saved.Day_Folder.begin(),
                                             file.saved.Day_Folder.end(), util::kSeparator);
        std::string parent = folder;
        for (std::ptrdiff_t level = 0; level < levels; ++level) {
            parent = ParentOf(parent);
            if (parent.empty()) {
                break;
            }
            util::FlushFolder(parent);
        }
        if (knownFolders_.size() == kKnownFolders) {
            knownFolders_.erase(knownFolders_.begin());
        }
        knownFolders_.push_back(folder);
    }
}

}  // namespace vardeno::record
