#pragma once
// Reading files, replacing them whole, making folders: the one module that calls
// the operating system's file functions (through src/FileCalls.h, whose POSIX body
// a Windows one can join). Failures throw std::runtime_error in the form
// "cannot <verb> <path>: <reason>", the reason being the system's own text.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace vardeno::util {

// The local path separator; folders given to the recorder end with it.
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// `folder` ending with the separator; the empty folder is the working folder.
std::string WithSeparator(std::string folder);

// A regular file open for reading, closed when it goes.
// Whether a symbolic link as the file's own name is followed or refused.
enum class Links { Follow, Refuse };

class InputFile {
  public:
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // Fills `buffer` from the file, and less only at its end; 0 once the end is
    // reached. Throws "cannot read <path>: <reason>".
    std::size_t read(std::span<std::byte> buffer);
    // The file's size when it was opened.
    std::uint64_t size() const { return size_; }
    const std::string& path() const { return path_; }

  private:
    friend std::optional<InputFile> OpenForReadingIfAny(const std::string& path, Links links);
    InputFile(int fd, std::string path, std::uint64_t size);

    int fd_;
    std::string path_;
    std::uint64_t size_;
};

// Opens a regular file. Throws "cannot open <path>: <reason>" or, for a folder or
// a device, "cannot read <path>: not a regular file".
InputFile OpenForReading(const std::string& path, Links links = Links::Follow);
// The same, with std::nullopt when there is no file by that name.
std::optional<InputFile> OpenForReadingIfAny(const std::string& path, Links links = Links::Follow);

// The file's bytes. Throws as OpenForReading and InputFile::read do.
std::string ReadWholeFile(const std::string& path);
// The same, with std::nullopt when there is no file by that name.
std::optional<std::string> ReadWholeFileIfAny(const std::string& path);

struct ReplaceOptions {
    // Flushes the file and the rename to the disk before returning, so a power cut
    // keeps the new file too; costs two fsync calls.
    bool durable = false;
    // A replaced file keeps its permission bits instead of a new file's.
    bool keepPermissions = false;
};

// Writes `bytes` to a hidden temporary file in the file's folder and renames it
// over `path`, so no reader, no crash and no full disk ever leaves half a file
// under that name. Throws "cannot write <path>: <reason>"; the old file is then
// as it was and the temporary file is gone.
void ReplaceFile(const std::string& path, std::span<const std::byte> bytes,
                 ReplaceOptions options = {});
// The same; `beforeRename` runs once the bytes are written, just before the
// rename: what must be known of the file before anyone can see it under its
// name. A throw from it leaves the old file as it was.
void ReplaceFile(const std::string& path, std::span<const std::byte> bytes, ReplaceOptions options,
                 const std::function<void()>& beforeRename);

// Creates `path` readable and writable by its owner alone, writes `bytes` and
// flushes them to the disk. False when something by that name (a link too) is
// already there. Throws "cannot write <path>: <reason>" and removes the file.
bool CreatePrivateFile(const std::string& path, std::span<const std::byte> bytes);

// Who may enter a folder made here: as the user's umask says, or the owner alone.
enum class FolderAccess { Shared, Private };

// Creates `folder` and its missing parents; folders already there keep their
// permissions. Returns the reason the first folder that could not be made failed
// (not a directory when a file stands in its place); empty when `folder` is there.
[[nodiscard]] std::error_code MakeFolders(std::string_view folder,
                                          FolderAccess access = FolderAccess::Shared);

}  // namespace vardeno::util
