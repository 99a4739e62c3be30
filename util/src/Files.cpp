/*
 * Reads, replaces, locks, lists and removes files by turning the portable interface into calls of
 * the `detail` layer, whose implementation differs by system. That layer reports failures as error
 * codes. Here the expected ones become an empty optional or false, and most others a thrown
 * FileError naming the path. New content goes into a PendingFile beside its target and is then
 * renamed into place, so the target's name leads to the old bytes or to the whole new ones.
 * InputFile, PendingFile, FileLock and Folder own what they opened or made and let go of it in
 * their destructors, so a thrown error leaves nothing behind.
 */
#include "util/Files.h"

#include <filesystem>
#include <random>
#include <stdexcept>
#include <utility>

#include "FileCalls.h"
#include "util/NativePath.h"

namespace vardeno::util {
namespace {

// Windows takes "/" for a separator too, and paths given by hand often have it.
#ifdef _WIN32
constexpr std::string_view kSeparators = "\\/";
#else
constexpr std::string_view kSeparators = "/";
#endif

// Builds messages such as "cannot write a.txt: " followed by the system's text. The code travels
// in the exception as well, so a caller can compare it without parsing the message.
[[noreturn]] void Fail(std::string_view verb, const std::string& path, std::error_code error) {
    throw FileError("cannot " + std::string(verb) + " " + path + ": " + error.message(), error);
}

// "a/b.txt" gives "a", and "b.txt" gives ".". "/b.txt" gives "/", because cutting at position 0
// would leave an empty path.
std::string FolderOf(const std::string& path) {
    const auto separator = path.find_last_of(kSeparators);
    if (separator == std::string::npos) {
        return ".";
    }
    return separator == 0 ? path.substr(0, 1) : path.substr(0, separator);
}

// ".name.<random>.tmp" beside the file: hidden from listings, and never a name the
// recorder gives.
std::string TemporaryNameFor(const std::string& path) {
    const auto separator = path.find_last_of(kSeparators);
    const std::size_t nameStart = separator == std::string::npos ? 0 : separator + 1;
    std::random_device random;
    // Two 32-bit draws fill the upper and lower halves of one 64-bit number.
    const std::uint64_t tag = (std::uint64_t{random()} << 32) | random();
    std::string name = path.substr(0, nameStart);
    // For "dir/a.txt" and the tag 7 this gives "dir/.a.txt.7.tmp". Staying in the same folder
    // keeps the later rename on one volume, where it is a change of name and not a copy.
    // IsTemporaryName must accept whatever is built here, so the two change together.
    name.append(".").append(path, nameStart).append(".");
    name.append(std::to_string(tag)).append(".tmp");
    return name;
}

// The names TemporaryNameFor gives, whoever drew them.
bool IsTemporaryName(std::string_view name) {
    constexpr std::string_view kEnd = ".tmp";
    // The shortest match is 8 characters: a dot, one of the file's name, a dot, one digit and
    // ".tmp", as in ".a.7.tmp".
    if (name.size() < 1 + 1 + 1 + 1 + kEnd.size() || name.front() != '.' || !name.ends_with(kEnd)) {
        return false;
    }
    name.remove_suffix(kEnd.size());
    const auto dot = name.rfind('.');
    // With the ending gone, ".a.7" has its last dot at 2. A position below 2 means no file name
    // stands between the dots, as in "..7", and a dot at the very end means there is no tag.
    if (dot == std::string_view::npos || dot < 2 || dot + 1 == name.size()) {
        return false;
    }
    return name.substr(dot + 1).find_first_not_of("0123456789") == std::string_view::npos;
}

// The file a chain of symbolic links ends at (`path` itself when it is none); the end
// need not exist.
std::string LinkTarget(std::string path) {
    // Each pass looks at one name and follows at most one link, so a chain of 39 links still
    // resolves on the 40th look, while a longer one or a cycle ends in the failure below. A
    // missing file is no error for detail::FactsOf: it is simply not a link and is returned as the
    // end.
    for (int hops = 0; hops < 40; ++hops) {
        EntryFacts facts;
        std::int64_t modified = 0;
        if (const auto error = detail::FactsOf(path, false, facts, modified)) {
            Fail("write", path, error);
        }
        if (facts.kind != EntryKind::Link) {
            return path;
        }
        std::string target;
        if (const auto error = detail::ReadLink(path, target)) {
            Fail("write", path, error);
        }
        const auto separator = path.rfind(kSeparator);
        // A relative target counts from the folder that holds the link: "a/b" pointing to "c"
        // becomes "a/c". An absolute target, or a link named without any folder, is taken as it
        // stands.
        if (target.empty() || target.front() == kSeparator || separator == std::string::npos) {
            path = std::move(target);
        } else {
            path = path.substr(0, separator + 1) + target;
        }
    }
    Fail("write", path, std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

std::string ReadRest(InputFile& file) {
    std::string bytes;
    std::size_t done = 0;
    // Sized from the open file, plus one byte that sees whether it grew since.
    std::size_t chunk = static_cast<std::size_t>(file.size()) + 1;
    for (;;) {
        bytes.resize(done + chunk);
        const std::size_t n =
            file.read(std::as_writable_bytes(std::span(bytes)).subspan(done, chunk));
        done += n;
        // InputFile::read fills the buffer unless the file ends, so a short count is the end. A
        // file of 10 bytes is asked for 11, returns 10 and is done in one read. Had it grown, all
        // 11 would arrive and reading would go on in pieces of 65536.
        if (n < chunk) {
            bytes.resize(done);
            return bytes;
        }
        chunk = 65536;
    }
}

}  // namespace

bool IsOutOfSpace(std::error_code error) {
    return detail::IsOutOfSpace(error);
}

// Makes a folder ready to have a name appended: "a" becomes "a/" on POSIX, "a/" stays as it is,
// and an empty path becomes the current folder.
std::string WithSeparator(std::string folder) {
    if (folder.empty()) {
        folder = ".";
    }
    if (kSeparators.find(folder.back()) == std::string_view::npos) {
        folder.push_back(kSeparator);
    }
    return folder;
}

InputFile::InputFile(int fd, std::string path, std::uint64_t size)
    : fd_(fd), path_(std::move(path)), size_(size) {}

// The source is left with -1, which its destructor skips. Otherwise both objects would close the
// same descriptor, and the second close could hit a file opened since under that number.
InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), size_(other.size_) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    // Without this test a self-move would close the descriptor and then keep its number.
    if (this != &other) {
        if (fd_ >= 0) {
            detail::Close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        size_ = other.size_;
    }
    return *this;
}

InputFile::~InputFile() {
    if (fd_ >= 0) {
        detail::Close(fd_);
    }
}

// Returns less than the buffer's size only at the end of the file; ReadRest relies on that. A
// failure throws, and the bytes read before it are not reported.
std::size_t InputFile::read(std::span<std::byte> buffer) {
    std::size_t done = 0;
    if (const auto error = detail::ReadFully(fd_, buffer, done)) {
        Fail("read", path_, error);
    }
    return done;
}

// Only a missing file gives nullopt. One that exists but cannot be opened, or is not a regular
// file, throws.
std::optional<InputFile> OpenForReadingIfAny(const std::string& path, Links links) {
    std::error_code error;
    const int fd = detail::OpenToRead(path, links == Links::Follow, error);
    if (error == std::errc::no_such_file_or_directory) {
        return std::nullopt;
    }
    if (error) {
        Fail("open", path, error);
    }
    // The object takes the descriptor before the size is known, so that the throws below close it.
    // The 0 is replaced by RegularFileSize on the next line.
    InputFile file(fd, path, 0);
    if (const auto sizeError = detail::RegularFileSize(fd, file.size_)) {
        // RegularFileSize gives this code for a folder or a device, where the system's own text
        // would mislead.
        if (sizeError == std::errc::no_such_device) {
            throw FileError("cannot read " + path + ": not a regular file", sizeError);
        }
        Fail("open", path, sizeError);
    }
    return file;
}

InputFile OpenForReading(const std::string& path, Links links) {
    std::optional<InputFile> file = OpenForReadingIfAny(path, links);
    if (!file) {
        Fail("open", path, std::make_error_code(std::errc::no_such_file_or_directory));
    }
    return std::move(*file);
}

std::string ReadWholeFile(const std::string& path) {
    InputFile file = OpenForReading(path);
    return ReadRest(file);
}

std::optional<std::string> ReadWholeFileIfAny(const std::string& path) {
    std::optional<InputFile> file = OpenForReadingIfAny(path);
    if (!file) {
        return std::nullopt;
    }
    return ReadRest(*file);
}

// Writes the whole content to a temporary file that replace or placeNew later moves into place.
// The steps share one error variable, and each runs only if those before it succeeded.
PendingFile::PendingFile(const std::string& path, std::span<const std::byte> bytes,
                         ReplaceOptions options)
    : path_(path), durable_(options.durable) {
    // Starts as "exists" so that the loop is entered. After 16 taken names the same code is still
    // set and is reported; any other failure ends the loop at once.
    std::error_code error = std::make_error_code(std::errc::file_exists);
    int fd = -1;
    // Another writer's temporary file is never opened: draw another name.
    for (int attempt = 0; attempt < 16 && error == std::errc::file_exists; ++attempt) {
        temporary_ = TemporaryNameFor(path);
        error.clear();
        fd = detail::CreateNew(temporary_, detail::kNewFileMode, error);
    }
    if (error) {
        temporary_.clear();
        Fail("write", path, error);
    }
    // Done before the content is written, so that the bytes are not first exposed under wider
    // permissions than the old file had. When there are none to copy, as on Windows, the file
    // keeps what CreateNew gave it.
    if (options.keepPermissions) {
        if (const auto old = detail::PermissionsOf(path)) {
            error = detail::SetPermissions(fd, *old);
        }
    }
    if (!error) {
        error = detail::WriteFully(fd, bytes);
    }
    // The content must reach the disk before the rename. Otherwise a crash could leave the final
    // name on a file whose bytes were never stored.
    if (!error && options.durable) {
        error = detail::SyncFile(fd);
    }
    // Closed whether or not the writing worked, or the descriptor would leak. A close can also
    // report a late write failure, but an earlier error takes precedence.
    const std::error_code closeError = detail::CloseChecked(fd);
    if (!error) {
        error = closeError;
    }
    // A constructor that throws gets no destructor call, so the temporary file is removed here.
    if (error) {
        detail::Remove(temporary_);
        temporary_.clear();
        Fail("write", path, error);
    }
}

// An empty temporary_ means there is nothing to remove. The exchange guarantees that state in the
// source, which a plain string move does not promise.
PendingFile::PendingFile(PendingFile&& other) noexcept
    : path_(std::move(other.path_)),
      temporary_(std::exchange(other.temporary_, {})),
      durable_(other.durable_) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
    if (this != &other) {
        // A file this object wrote but never placed is dropped before the other's is taken over.
        if (!temporary_.empty()) {
            detail::Remove(temporary_);
        }
        path_ = std::move(other.path_);
        temporary_ = std::exchange(other.temporary_, {});
        durable_ = other.durable_;
    }
    return *this;
}

// Still named here means never placed: the content is discarded and the target stays untouched.
PendingFile::~PendingFile() {
    if (!temporary_.empty()) {
        detail::Remove(temporary_);
    }
}

// For content written without the durable option. The descriptor was closed in the constructor, so
// the file is reached by name again. On failure the temporary file is removed and there is nothing
// left to place. durable_ stays false, so the folder is not flushed by placed(); FlushFolder does
// that separately.
void PendingFile::flush() {
    if (temporary_.empty() || durable_) {
        return;  // placed already, or flushed when written
    }
    if (const std::error_code error = detail::SyncPath(temporary_)) {
        detail::Remove(std::exchange(temporary_, {}));
        Fail("write", path_, error);
    }
}

// Needs a file that is not placed yet. If the rename fails, temporary_ keeps its name, and the
// destructor removes the file unless a later attempt places it.
void PendingFile::replace(const std::string& path) {
    if (const auto error = detail::RenameOver(temporary_, path)) {
        Fail("write", path, error);
    }
    placed(path);
}

// Returns false when the name is taken. The temporary file stays, so the caller can try again
// under another name.
bool PendingFile::placeNew(const std::string& path) {
    const std::error_code error = detail::RenameNoReplace(temporary_, path);
    if (error == std::errc::file_exists) {
        return false;
    }
    if (error) {
        Fail("write", path, error);
    }
    placed(path);
    return true;
}

// Forgetting the name comes first, since it no longer belongs to this object. The folder's flush
// then makes the rename itself last, as SyncFile did for the content.
void PendingFile::placed(const std::string& path) {
    temporary_.clear();
    if (durable_) {
        detail::SyncFolder(FolderOf(path));
    }
}

void FlushFolder(const std::string& folder) {
    detail::SyncFolder(folder);
}

void ReplaceFile(const std::string& path, std::span<const std::byte> bytes,
                 ReplaceOptions options) {
    const std::string target = options.throughLinks ? LinkTarget(path) : path;
    // A rename on POSIX asks for write access to the folder, not to the file it replaces, so a
    // read-only file would be replaced without this question. A missing target is not a File and
    // passes.
    if (options.keepReadOnly && FactsOf(target).kind == EntryKind::File && !MayWrite(target)) {
        throw std::runtime_error("cannot write " + path + ": the file is read-only");
    }
    PendingFile file(target, bytes, options);
    file.replace(target);
}

int RemoveStaleTemporaryFiles(const std::string& folder, std::chrono::seconds age) {
    std::vector<std::string> names;
    // A folder that cannot be listed, or does not exist, counts as having nothing to remove.
    if (detail::ListNames(folder, names)) {
        return 0;
    }
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    int removed = 0;
    for (const std::string& name : names) {
        if (!IsTemporaryName(name)) {
            continue;
        }
        const std::string path = WithSeparator(folder) + name;
        EntryFacts facts;
        std::int64_t modified = 0;
        // The order of the conditions matters: the removal comes last and runs only for a plain
        // file of sufficient age. With an age of 3600, a file changed 3599 seconds ago stays, as
        // its writer may still be at work. An error code reads as true on failure, hence the
        // negations. A file that cannot be removed is passed over uncounted.
        if (!detail::FactsOf(path, false, facts, modified) && facts.kind == EntryKind::File &&
            now - modified >= age.count() && !detail::RemoveChecked(path)) {
            ++removed;
        }
    }
    return removed;
}

// Creates the file under its final name. The exclusive create settles which of several callers
// makes it, and the others get false with the existing file untouched.
bool CreatePrivateFile(const std::string& path, std::span<const std::byte> bytes) {
    std::error_code error;
    const int fd = detail::CreateNew(path, detail::kPrivateFileMode, error);
    if (error == std::errc::file_exists) {
        return false;
    }
    if (error) {
        Fail("write", path, error);
    }
    // Exactly owner-only, whatever the umask took away at the open.
    error = detail::SetPermissions(fd, detail::kPrivateFileMode);
    if (!error) {
        error = detail::WriteFully(fd, bytes);
    }
    if (!error) {
        error = detail::SyncFile(fd);
    }
    const std::error_code closeError = detail::CloseChecked(fd);
    if (!error) {
        error = closeError;
    }
    // A half-written file must not stay, or the next call would find the name taken and return
    // false.
    if (error) {
        detail::Remove(path);
        Fail("write", path, error);
    }
    return true;
}

// Makes each folder along the path in turn, stopping at the first error and leaving those already
// made. An empty path does nothing and succeeds.
std::error_code MakeFolders(std::string_view folder, FolderAccess access) {
    const detail::Mode mode =
        access == FolderAccess::Private ? detail::kPrivateFolderMode : detail::kSharedFolderMode;
    std::size_t end = 0;
    while (end < folder.size()) {
        // Searching from end + 1 steps over a leading separator. For "/a/b" the prefixes are "/a",
        // at the separator in position 2, and then "/a/b", when none is left.
        end = folder.find_first_of(kSeparators, end + 1);
        if (end == std::string_view::npos) {
            end = folder.size();
        }
        // The root is never made on its own; ".", ".." and a doubled separator are
        // folders already there.
        if (const auto error = detail::MakeFolder(std::string(folder.substr(0, end)), mode)) {
            return error;
        }
    }
    return {};
}

// Makes one folder whose parent must exist. Unlike MakeFolders it tells a name already taken, by
// false, from a folder it made.
bool MakeNewFolder(const std::string& folder) {
    const std::error_code error = detail::MakeNewFolder(folder, detail::kSharedFolderMode);
    if (error == std::errc::file_exists) {
        return false;
    }
    if (error) {
        Fail("write", folder, error);
    }
    return true;
}

// A missing folder reads as an empty one; other failures throw.
std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    const std::error_code error = detail::ListNames(folder, names);
    if (error == std::errc::no_such_file_or_directory) {
        return {};
    }
    if (error) {
        Fail("read", folder, error);
    }
    return names;
}

// A missing entry is an answer, of kind Missing, and does not throw.
EntryFacts FactsOf(const std::string& path, Links links) {
    EntryFacts facts;
    std::int64_t modified = 0;
    if (const auto error = detail::FactsOf(path, links == Links::Follow, facts, modified)) {
        Fail("read", path, error);
    }
    return facts;
}

// Follows links, so a link to a file counts. Failing to find out gives false.
bool IsRegularFile(const std::string& path) {
    EntryFacts facts;
    std::int64_t modified = 0;
    return !detail::FactsOf(path, true, facts, modified) && facts.kind == EntryKind::File;
}

// Moves the name itself, so a link is moved and not its target. A file already at `to` is
// replaced. False means there was nothing to move.
bool MoveIfAny(const std::string& from, const std::string& to) {
    EntryFacts facts;
    std::int64_t modified = 0;
    if (const auto error = detail::FactsOf(from, false, facts, modified)) {
        Fail("move", from, error);
    }
    if (facts.kind == EntryKind::Missing) {
        return false;
    }
    if (const auto error = detail::RenameOver(from, to)) {
        Fail("move", from, error);
    }
    return true;
}

std::error_code RemoveFile(const std::string& path) {
    const std::error_code error = detail::RemoveChecked(path);
    return error == std::errc::no_such_file_or_directory ? std::error_code() : error;
}

bool MayWrite(const std::string& path) {
    return detail::MayWrite(path);
}

// On Windows this is the same 0 that FactsOf puts in the owner field, so comparing the two holds
// there as well.
std::uint32_t CurrentUser() {
    return detail::EffectiveUser();
}

// Windows heeds only the write bits: 0644 & 0222 is 0200, so read-only is cleared, while 0444 &
// 0222 is 0 and sets it.
void SetPermissions(const std::string& path, std::uint32_t permissions) {
    if (const auto error = detail::SetPermissions(path, permissions)) {
        Fail("change", path, error);
    }
}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), folderFd_(std::exchange(other.folderFd_, -1)) {}

// Assigning over a held lock releases it, since both of its descriptors are closed before the new
// ones are taken.
FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        for (const int fd : {fd_, folderFd_}) {
            if (fd >= 0) {
                detail::Close(fd);
            }
        }
        fd_ = std::exchange(other.fd_, -1);
        folderFd_ = std::exchange(other.folderFd_, -1);
    }
    return *this;
}

// Closing the files releases the locks.
FileLock::~FileLock() {
    for (const int fd : {fd_, folderFd_}) {
        if (fd >= 0) {
            detail::Close(fd);
        }
    }
}

std::optional<FileLock> TryLockFile(const std::string& path) {
    // The folder first: whoever holds it holds the settings folder, whatever became of
    // the file in it since.
    std::error_code error;
    // Other errors than "held" do not stop the call: the code is reset below and the file's own
    // lock is still tried. Windows has no folder lock and gives -1.
    const int folderFd = detail::LockFolderOf(path, error);
    if (error == std::errc::resource_unavailable_try_again) {
        return std::nullopt;
    }
    std::optional<FileLock> lock;
    // A file replaced between the open and the lock is not the one the path names:
    // the lock is taken again on the one there now.
    constexpr int kTries = 8;
    for (int attempt = 1;; ++attempt) {
        error = {};
        const int fd = detail::OpenLockFile(path, error);
        if (error) {
            // No FileLock owns the folder's descriptor yet, so it is closed by hand before the
            // throw.
            if (folderFd >= 0) {
                detail::Close(folderFd);
            }
            Fail("lock", path, error);
        }
        // Replaces the lock of an earlier attempt, whose destructor closes the file that was
        // swapped out. On Windows SameFile answers true, so the first attempt is also the last.
        lock.emplace(FileLock(fd));
        error = detail::LockExclusive(fd);
        if (error || detail::SameFile(fd, path) || attempt == kTries) {
            break;
        }
    }
    // Handed over before any of the exits below, so that they release the folder together with the
    // file.
    lock->folderFd_ = folderFd;
    if (error == std::errc::resource_unavailable_try_again) {
        return std::nullopt;
    }
    // Only after the lock is held: emptying the file earlier would wipe the process id of whoever
    // holds it. The write then starts at the beginning.
    if (!error) {
        error = detail::Truncate(lock->fd_);
    }
    if (!error) {
        const std::string pid = std::to_string(detail::ProcessId()) + "\n";
        error = detail::WriteFully(lock->fd_, std::as_bytes(std::span(pid)));
    }
    if (error) {
        Fail("lock", path, error);
    }
    return lock;
}

// Takes the leading digits TryLockFile wrote: "4312\n" gives "4312". A missing or empty file gives
// an empty string.
std::string LockHolder(const std::string& path) {
    try {
        std::string text = ReadWholeFileIfAny(path).value_or(std::string());
        const auto end = text.find_first_not_of("0123456789");
        return text.substr(0, end);
    } catch (const std::runtime_error&) {
        return {};  // only said to help; the lock itself is what counts
    }
}

Folder::Folder(detail::FolderPtr handle, std::string path)
    : handle_(std::move(handle)), path_(std::move(path)) {}

std::optional<Folder> Folder::OpenIfAny(const std::string& path, Links links) {
    std::error_code error;
    detail::FolderPtr handle = detail::OpenFolder(nullptr, path, links == Links::Follow, error);
    if (error == std::errc::no_such_file_or_directory) {
        return std::nullopt;
    }
    if (error) {
        Fail("open", path, error);
    }
    // path_ always ends in a separator, so that names can be appended directly; openIfAny keeps
    // this up for children.
    return Folder(std::move(handle), WithSeparator(path));
}

std::optional<Folder> Folder::openIfAny(std::string_view name) const {
    std::error_code error;
    const std::string child(name);
    // Links are refused for children whatever OpenIfAny was told, so a walk down the tree does not
    // leave it through a link.
    detail::FolderPtr handle = detail::OpenFolder(handle_.get(), child, false, error);
    if (error == std::errc::no_such_file_or_directory) {
        return std::nullopt;
    }
    if (error) {
        Fail("open", path_ + child, error);
    }
    return Folder(std::move(handle), path_ + child + kSeparator);
}

// Gives one entry per call and nullopt at the end. The position is part of the handle, so a folder
// is walked once per opening.
std::optional<FolderEntry> Folder::next() {
    FolderEntry entry;
    std::optional<EntryKind> kind;
    std::error_code error;
    if (!detail::NextEntry(*handle_, entry.name, kind, error)) {
        if (error) {
            Fail("list", path_, error);
        }
        return std::nullopt;
    }
    if (kind) {
        entry.kind = *kind;
        return entry;
    }
    // Some file systems leave the kind out of the listing; an entry gone since is Other.
    FileSpace ignored;
    EntryKind found = EntryKind::Other;
    entry.kind =
        detail::EntryStatus(*handle_, entry.name, found, ignored) ? EntryKind::Other : found;
    return entry;
}

// An entry that is gone, cannot be asked, or is a folder or link gives nullopt, so a sum over a
// folder can simply skip it.
std::optional<FileSpace> Folder::fileSpace(std::string_view name) const {
    FileSpace space;
    EntryKind kind = EntryKind::Other;
    if (detail::EntryStatus(*handle_, std::string(name), kind, space) || kind != EntryKind::File) {
        return std::nullopt;
    }
    return space;
}

// An entry already gone counts as removed, so something else deleting at the same time is no
// failure.
std::error_code Folder::removeFile(std::string_view name) const {
    const std::error_code error = detail::RemoveEntry(*handle_, std::string(name), false);
    return error == std::errc::no_such_file_or_directory ? std::error_code() : error;
}

// The folder must be empty, so its entries have to be removed first.
std::error_code Folder::removeFolder(std::string_view name) const {
    const std::error_code error = detail::RemoveEntry(*handle_, std::string(name), true);
    return error == std::errc::no_such_file_or_directory ? std::error_code() : error;
}

DiskSpace Folder::diskSpace() const {
    DiskSpace space;
    if (const auto error = detail::FolderDiskSpace(*handle_, space)) {
        Fail("read the free space of", path_, error);
    }
    return space;
}

void AppendToFile(const std::string& path, std::span<const std::byte> bytes) {
    std::error_code error;
    const int fd = detail::OpenToAppend(path, detail::kNewFileMode, error);
    if (fd < 0) {
        Fail("write", path, error);
    }
    // The descriptor is closed even when the write failed, and the write's error is the one
    // reported. Nothing is flushed to disk here.
    error = detail::WriteFully(fd, bytes);
    const std::error_code closed = detail::CloseChecked(fd);
    if (error || closed) {
        Fail("write", path, error ? error : closed);
    }
}

std::string LinkText(const std::string& path) {
    std::string target;
    if (const auto error = detail::ReadLink(path, target)) {
        Fail("read", path, error);
    }
    return target;
}

std::uint64_t FreeSpace(const std::string& folder) {
    std::uint64_t bytes = 0;
    if (const auto error = detail::FreeBytes(folder, bytes)) {
        Fail("read the free space of", folder, error);
    }
    return bytes;
}

// Windows does not support this call, so the answer there is nullopt.
std::optional<FileIdentity> IdentityOf(int fd) {
    FileIdentity identity;
    if (detail::IdentityOf(fd, identity)) {
        return std::nullopt;
    }
    return identity;
}

// Climbs until a folder answers, so the path need not exist yet: with only "/data" there,
// "/data/new/x" is answered on the third try.
std::optional<VolumeSpace> SpaceOfNearestFolder(const std::string& path) {
    std::filesystem::path folder = NativePath(path);
    while (!folder.empty()) {
        std::error_code error;
        const std::filesystem::space_info space = std::filesystem::space(folder, error);
        if (!error) {
            return VolumeSpace{space.available, space.capacity};
        }
        // The root is its own parent, so without this test a failing root would loop forever. A
        // relative path ends at the empty one instead.
        if (folder == folder.parent_path()) {
            break;
        }
        folder = folder.parent_path();
    }
    return std::nullopt;
}

}  // namespace vardeno::util
