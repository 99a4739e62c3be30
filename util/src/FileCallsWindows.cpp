// The file calls on Windows. A descriptor here is the C runtime's, wrapping the
// handle that CreateFileW opened, so that Files.cpp keeps one type on every system.
// Paths are UTF-8 and reach the system as wide text.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string_view>

#include "FileCalls.h"
#include "util/NativePath.h"

namespace vardeno::util::detail {
namespace {

// The codes Files.cpp and its callers tell apart become the portable ones, so they
// read and compare as on POSIX; the rest keep the system's own text.
std::error_code FromWindows(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
            return std::make_error_code(std::errc::no_such_file_or_directory);
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return std::make_error_code(std::errc::file_exists);
        case ERROR_ACCESS_DENIED:
            return std::make_error_code(std::errc::permission_denied);
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return std::make_error_code(std::errc::no_space_on_device);
        case ERROR_DIRECTORY:
            return std::make_error_code(std::errc::not_a_directory);
        case ERROR_FILENAME_EXCED_RANGE:
            return std::make_error_code(std::errc::filename_too_long);
        default:
            return {static_cast<int>(code), std::system_category()};
    }
}

std::error_code LastError() {
    const DWORD code = ::GetLastError();
    return FromWindows(code != ERROR_SUCCESS ? code : ERROR_GEN_FAILURE);
}

std::error_code LastCrtError() {
    return {errno != 0 ? errno : EIO, std::generic_category()};
}

HANDLE HandleOf(int fd) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

bool IsReparsePoint(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    return ::GetFileInformationByHandle(handle, &info) != 0 &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// What a listing or the attributes tell of an entry; a link is neither file nor folder.
EntryKind KindOf(DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return EntryKind::Other;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Folder : EntryKind::File;
}

// Hands an open handle to the C runtime; the handle is closed when that fails.
int Adopt(HANDLE handle, int flags, std::error_code& error) {
    const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), flags | _O_BINARY);
    if (fd < 0) {
        error = LastCrtError();
        ::CloseHandle(handle);
    }
    return fd;
}

// Large transfers go in pieces: ReadFile and WriteFile count in 32 bits.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

DWORD PieceOf(std::size_t remaining) {
    return static_cast<DWORD>(std::min(remaining, kMaxTransfer));
}

}  // namespace

// Windows has no calls relative to an open folder: entries are reached by the folder's
// full path, and the open handle keeps the folder itself from going while it is held
// (shared deletion aside, so that a sweep can still remove it).
struct FolderHandle {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring path;
    HANDLE search = INVALID_HANDLE_VALUE;
    bool listed = false;  // the search ran to its end

    std::wstring pathOf(const std::string& name) const {
        return path + L"\\" + NativePath(name).wstring();
    }
};

void FolderCloser::operator()(FolderHandle* folder) const noexcept {
    const std::unique_ptr<FolderHandle> owned(folder);
    if (owned->search != INVALID_HANDLE_VALUE) {
        ::FindClose(owned->search);
    }
    ::CloseHandle(owned->handle);
}

FolderPtr OpenFolder(const FolderHandle* parent, const std::string& name, bool followLinks,
                     std::error_code& error) {
    const bool follow = followLinks && parent == nullptr;
    std::wstring path = parent != nullptr ? parent->pathOf(name) : NativePath(name).wstring();
    while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/')) {
        path.pop_back();
    }
    HANDLE handle = ::CreateFileW(
        path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = LastError();
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(handle, &info) == 0) {
        error = LastError();
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = std::make_error_code(std::errc::not_a_directory);
    }
    if (error) {
        ::CloseHandle(handle);
        return nullptr;
    }
    return FolderPtr(
        std::make_unique<FolderHandle>(FolderHandle{handle, std::move(path)}).release());
}

bool NextEntry(FolderHandle& folder, std::string& name, std::optional<EntryKind>& kind,
               std::error_code& error) {
    WIN32_FIND_DATAW entry{};
    for (;;) {
        if (folder.listed) {
            return false;
        }
        bool found = false;
        if (folder.search == INVALID_HANDLE_VALUE) {
            folder.search = ::FindFirstFileW((folder.path + L"\\*").c_str(), &entry);
            found = folder.search != INVALID_HANDLE_VALUE;
        } else {
            found = ::FindNextFileW(folder.search, &entry) != 0;
        }
        if (!found) {
            const DWORD code = ::GetLastError();
            folder.listed = true;
            if (code != ERROR_NO_MORE_FILES && code != ERROR_FILE_NOT_FOUND) {
                error = FromWindows(code);
            }
            return false;
        }
        const std::wstring_view entryName = entry.cFileName;
        if (entryName == L"." || entryName == L"..") {
            continue;
        }
        name = Utf8Path(std::filesystem::path(entryName));
        kind = KindOf(entry.dwFileAttributes);
        return true;
    }
}

std::error_code EntryStatus(const FolderHandle& folder, const std::string& name, EntryKind& kind,
                            FileSpace& space) {
    const std::wstring path = folder.pathOf(name);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // The name's own attributes: a link is not followed.
    if (::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) == 0) {
        return LastError();
    }
    kind = KindOf(data.dwFileAttributes);
    space.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    space.allocated = space.size;
    DWORD high = 0;
    const DWORD low = ::GetCompressedFileSizeW(path.c_str(), &high);
    if (low != INVALID_FILE_SIZE || ::GetLastError() == NO_ERROR) {
        space.allocated = (std::uint64_t{high} << 32) | low;  // less when compressed or sparse
    }
    return {};
}

std::error_code RemoveEntry(const FolderHandle& folder, const std::string& name, bool isFolder) {
    const std::wstring path = folder.pathOf(name);
    // Either call removes a link itself, never what it names.
    const BOOL removed = isFolder ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str());
    return removed != 0 ? std::error_code() : LastError();
}

std::error_code FreeBytes(const std::string& folder, std::uint64_t& bytes) {
    ULARGE_INTEGER available{};
    if (::GetDiskFreeSpaceExW(NativePath(folder).c_str(), &available, nullptr, nullptr) == 0) {
        return LastError();
    }
    bytes = available.QuadPart;
    return {};
}

std::error_code FolderDiskSpace(const FolderHandle& folder, DiskSpace& space) {
    ULARGE_INTEGER available{};
    ULARGE_INTEGER total{};
    if (::GetDiskFreeSpaceExW((folder.path + L"\\").c_str(), &available, &total, nullptr) == 0) {
        return LastError();
    }
    space.free = available.QuadPart;
    space.total = total.QuadPart;
    return {};
}

std::error_code IdentityOf(int, FileIdentity&) {
    return std::make_error_code(std::errc::function_not_supported);
}

bool IsOutOfSpace(std::error_code error) {
    return error == std::errc::no_space_on_device;
}

int OpenToRead(const std::string& path, bool followLinks, std::error_code& error) {
    // Backup semantics open a folder too, so that it is refused as "not a regular
    // file" as on POSIX; shared delete lets another writer replace the file meanwhile.
    const DWORD flags =
        FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE handle = ::CreateFileW(NativePath(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = LastError();
        return -1;
    }
    if (!followLinks && IsReparsePoint(handle)) {
        ::CloseHandle(handle);
        error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
        return -1;
    }
    return Adopt(handle, _O_RDONLY, error);
}

int CreateNew(const std::string& path, Mode, std::error_code& error) {
    // Windows has no mode bits: a new file takes the access list its folder passes on.
    // Opening the reparse point itself makes a link by that name count as taken.
    HANDLE handle =
        ::CreateFileW(NativePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = LastError();
        return -1;
    }
    return Adopt(handle, _O_WRONLY, error);
}

int OpenToAppend(const std::string& path, Mode, std::error_code& error) {
    // FILE_APPEND_DATA alone: every write goes to the end, as O_APPEND does.
    HANDLE handle =
        ::CreateFileW(NativePath(path).c_str(), FILE_APPEND_DATA,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = LastError();
        return -1;
    }
    return Adopt(handle, _O_WRONLY | _O_APPEND, error);
}

void Close(int fd) {
    ::_close(fd);
}

std::error_code CloseChecked(int fd) {
    return ::_close(fd) == 0 ? std::error_code() : LastCrtError();
}

std::error_code RegularFileSize(int fd, std::uint64_t& size) {
    const HANDLE handle = HandleOf(fd);
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(handle, &info) == 0) {
        return LastError();
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        ::GetFileType(handle) != FILE_TYPE_DISK) {
        return std::make_error_code(std::errc::no_such_device);
    }
    size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    return {};
}

std::error_code ReadFully(int fd, std::span<std::byte> buffer, std::size_t& done) {
    const HANDLE handle = HandleOf(fd);
    done = 0;
    while (done < buffer.size()) {
        DWORD n = 0;
        if (::ReadFile(handle, buffer.data() + done, PieceOf(buffer.size() - done), &n, nullptr) ==
            0) {
            if (::GetLastError() == ERROR_HANDLE_EOF) {
                break;
            }
            return LastError();
        }
        if (n == 0) {
            break;
        }
        done += n;
    }
    return {};
}

std::error_code WriteFully(int fd, std::span<const std::byte> bytes) {
    const HANDLE handle = HandleOf(fd);
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        if (::WriteFile(handle, bytes.data() + done, PieceOf(bytes.size() - done), &n, nullptr) ==
            0) {
            return LastError();
        }
        if (n == 0) {
            return std::make_error_code(std::errc::io_error);
        }
        done += n;
    }
    return {};
}

std::error_code SyncFile(int fd) {
    return ::FlushFileBuffers(HandleOf(fd)) != 0 ? std::error_code() : LastError();
}

void SyncFolder(const std::string&) {
    // Windows has no flush of a folder's entries: NTFS journals the rename itself.
}

std::error_code SyncPath(const std::string& path) {
    // FlushFileBuffers needs a handle that may write.
    HANDLE handle = ::CreateFileW(NativePath(path).c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return LastError();
    }
    const std::error_code error = ::FlushFileBuffers(handle) != 0 ? std::error_code() : LastError();
    ::CloseHandle(handle);
    return error;
}

std::optional<Mode> PermissionsOf(const std::string&) {
    // Access lives in the file's access list, which a new file in the same folder
    // inherits already.
    return std::nullopt;
}

std::error_code SetPermissions(int, Mode) {
    return {};
}

std::error_code RenameOver(const std::string& from, const std::string& to) {
    const std::filesystem::path target = NativePath(to);
    if (::MoveFileExW(NativePath(from).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) {
        return {};
    }
    const std::error_code error = LastError();
    // A folder in the way is refused as "access denied"; say what it is.
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (error == std::errc::permission_denied && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return std::make_error_code(std::errc::is_a_directory);
    }
    return error;
}

std::error_code RenameNoReplace(const std::string& from, const std::string& to) {
    // Without MOVEFILE_REPLACE_EXISTING the move refuses a taken name, atomically.
    return ::MoveFileExW(NativePath(from).c_str(), NativePath(to).c_str(), 0) != 0
               ? std::error_code()
               : LastError();
}

std::error_code LinkThenRemove(const std::string& from, const std::string& to) {
    if (::CreateHardLinkW(NativePath(to).c_str(), NativePath(from).c_str(), nullptr) == 0) {
        return LastError();
    }
    // Both names lead to the whole file now; only the temporary one goes.
    ::DeleteFileW(NativePath(from).c_str());
    return {};
}

void Remove(const std::string& path) {
    ::DeleteFileW(NativePath(path).c_str());
}

std::error_code RemoveChecked(const std::string& path) {
    return ::DeleteFileW(NativePath(path).c_str()) != 0 ? std::error_code() : LastError();
}

std::error_code MakeFolder(const std::string& folder, Mode) {
    const std::filesystem::path native = NativePath(folder);
    if (::CreateDirectoryW(native.c_str(), nullptr) != 0) {
        return {};
    }
    const std::error_code error = LastError();
    // Asked of any failure, not only "exists": a drive ("C:") or a share refuses to be
    // made with other codes, and is a folder already there.
    const DWORD attributes = ::GetFileAttributesW(native.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return error;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return {};
    }
    return std::make_error_code(std::errc::not_a_directory);
}

std::error_code MakeNewFolder(const std::string& folder, Mode) {
    return ::CreateDirectoryW(NativePath(folder).c_str(), nullptr) != 0 ? std::error_code()
                                                                        : LastError();
}

std::error_code ListNames(const std::string& folder, std::vector<std::string>& names) {
    WIN32_FIND_DATAW entry{};
    const std::wstring pattern = NativePath(folder).wstring() + L"\\*";
    HANDLE search = ::FindFirstFileW(pattern.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        const std::error_code error = LastError();
        // A file in the folder's place reads as "path not found" here.
        const DWORD attributes = ::GetFileAttributesW(NativePath(folder).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return std::make_error_code(std::errc::not_a_directory);
        }
        return error;
    }
    names.clear();
    do {
        const std::wstring_view name = entry.cFileName;
        if (name != L"." && name != L"..") {
            names.push_back(Utf8Path(std::filesystem::path(name)));
        }
    } while (::FindNextFileW(search, &entry) != 0);
    const DWORD end = ::GetLastError();
    ::FindClose(search);
    return end == ERROR_NO_MORE_FILES ? std::error_code() : FromWindows(end);
}

std::error_code FactsOf(const std::string& path, bool followLinks, EntryFacts& facts,
                        std::int64_t& modified) {
    const std::filesystem::path native = NativePath(path);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // The name's own facts; a link's target is opened to be asked.
    bool found = ::GetFileAttributesExW(native.c_str(), GetFileExInfoStandard, &data) != 0;
    if (found && followLinks && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        HANDLE handle =
            ::CreateFileW(native.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        BY_HANDLE_FILE_INFORMATION info{};
        found = handle != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(handle, &info) != 0;
        if (handle != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle);
        }
        data.dwFileAttributes = info.dwFileAttributes;
        data.ftLastWriteTime = info.ftLastWriteTime;
        data.nFileSizeHigh = info.nFileSizeHigh;
        data.nFileSizeLow = info.nFileSizeLow;
    }
    if (!found) {
        const std::error_code error = LastError();
        if (error == std::errc::no_such_file_or_directory) {
            facts = {};
            modified = 0;
            return {};
        }
        return error;
    }
    const DWORD attributes = data.dwFileAttributes;
    facts.kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryKind::Link
                 : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? EntryKind::Folder
                                                                  : EntryKind::File;
    facts.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    facts.owner = EffectiveUser();
    // The bits the C runtime shows for Windows's read-only attribute.
    facts.permissions = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    if (facts.kind == EntryKind::Folder) {
        facts.permissions |= 0111;
    }
    // File times count 100 ns steps from 1601.
    const std::uint64_t ticks = (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
                                data.ftLastWriteTime.dwLowDateTime;
    modified = static_cast<std::int64_t>(ticks / 10'000'000) - 11'644'473'600;
    return {};
}

std::error_code ReadLink(const std::string& path, std::string& target) {
    // The end of the chain as the system resolves it, kept in its "\\?\" form: an
    // absolute path that starts with the separator.
    HANDLE handle = ::CreateFileW(NativePath(path).c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return LastError();
    }
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetFinalPathNameByHandleW(handle, buffer.data(),
                                                    static_cast<DWORD>(buffer.size()), 0);
        if (n == 0) {
            const std::error_code error = LastError();
            ::CloseHandle(handle);
            return error;
        }
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.resize(n);
    }
    ::CloseHandle(handle);
    target = Utf8Path(std::filesystem::path(buffer));
    return {};
}

bool MayWrite(const std::string& path) {
    // The read-only attribute holds everyone to it, as the permission bits do on POSIX;
    // then the access list is asked by opening for writing.
    const std::filesystem::path native = NativePath(path);
    const DWORD attributes = ::GetFileAttributesW(native.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || ((attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
                                                  (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)) {
        return false;
    }
    HANDLE handle = ::CreateFileW(native.c_str(), FILE_WRITE_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    ::CloseHandle(handle);
    return true;
}

std::uint32_t EffectiveUser() {
    // Windows names users by security identifiers, not numbers: every entry counts as
    // this user's, and access lists decide the rest.
    return 0;
}

std::int64_t ProcessId() {
    return static_cast<std::int64_t>(::GetCurrentProcessId());
}

std::error_code SetPermissions(const std::string& path, Mode mode) {
    // Of the bits Windows keeps only whether anyone may write: the read-only attribute.
    const std::filesystem::path native = NativePath(path);
    const DWORD attributes = ::GetFileAttributesW(native.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return LastError();
    }
    const DWORD wanted = (mode & 0222) == 0 ? (attributes | FILE_ATTRIBUTE_READONLY)
                                            : (attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    return ::SetFileAttributesW(native.c_str(), wanted) != 0 ? std::error_code() : LastError();
}

int OpenLockFile(const std::string& path, std::error_code& error) {
    HANDLE handle =
        ::CreateFileW(NativePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = LastError();
        return -1;
    }
    if (IsReparsePoint(handle)) {
        ::CloseHandle(handle);
        error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
        return -1;
    }
    return Adopt(handle, _O_RDWR, error);
}

// Windows keeps the name of a removed file that is still open until it is closed: the
// file's own lock stands alone.
int LockFolderOf(const std::string&, std::error_code&) {
    return -1;
}

bool SameFile(int, const std::string&) {
    return true;
}

std::error_code LockExclusive(int fd) {
    // One byte far past any content: Windows's locks keep others from reading what
    // they cover, and the holder's process id must stay readable.
    OVERLAPPED at{};
    at.OffsetHigh = 0x40000000;
    if (::LockFileEx(HandleOf(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                     &at) != 0) {
        return {};
    }
    const DWORD code = ::GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
        return std::make_error_code(std::errc::resource_unavailable_try_again);
    }
    return FromWindows(code);
}

std::error_code Truncate(int fd) {
    const HANDLE handle = HandleOf(fd);
    LARGE_INTEGER start{};
    if (::SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) == 0 ||
        ::SetEndOfFile(handle) == 0) {
        return LastError();
    }
    return {};
}

}  // namespace vardeno::util::detail
