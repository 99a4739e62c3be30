/*
 * Answers the settings code's questions through the Windows API, converting paths between the
 * program's UTF-8 and the system's wide text at each call. Failed lookups give an empty string or
 * no value, so the caller chooses the fallback. Refusals carry the message of the system's own
 * error code or of a matching errno value.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <knownfolders.h>
#include <shlobj.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <system_error>

#include "AppDirCalls.h"
#include "util/Files.h"
#include "util/NativePath.h"

namespace vardeno::settings::detail {
namespace {

struct TaskMemFree {
    void operator()(wchar_t* p) const { ::CoTaskMemFree(p); }
};

// The system allocates the path and `path` takes ownership of it at once, so every return frees
// it. The UTF-8 result is a copy that outlives it.
std::string KnownFolder(const KNOWNFOLDERID& id) {
    wchar_t* raw = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
    // Freed on failure too, as the call's contract asks.
    const std::unique_ptr<wchar_t, TaskMemFree> path(raw);
    if (FAILED(result) || !path) {
        return {};
    }
    return util::Utf8PathOf(path.get());
}

}  // namespace

std::string SystemHomeDir() {
    return KnownFolder(FOLDERID_Profile);
}

std::optional<std::string> SystemConfigDir() {
    std::string folder = KnownFolder(FOLDERID_RoamingAppData);
    if (folder.empty()) {
        // An empty folder must become no value, or the caller would build its settings path from
        // an empty base.
        return std::nullopt;
    }
    return folder;
}

std::string ExecutablePath() {
    // Long paths are possible: grow until the name fits.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            return {};
        }
        // A cut name returns the full buffer size, while one that fits returns its length without
        // the terminator. Only a smaller count is therefore a whole path; otherwise the buffer
        // grows from 260 to 520, 1040 and so on.
        if (n < buffer.size()) {
            buffer.resize(n);
            return util::Utf8PathOf(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool IsRegularFile(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(util::NativePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

std::optional<std::string> WriteRefusal(const std::string& folder, const std::string& filePath) {
    const DWORD attributes = ::GetFileAttributesW(util::NativePath(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return std::system_category().message(static_cast<int>(::GetLastError()));
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        // ENOTDIR is an errno value and needs the generic category; GetLastError codes need the
        // system one.
        return std::generic_category().message(ENOTDIR);
    }
    // Access lists decide the folder; the caller's probe file asks them. A read-only
    // file is refused whoever asks.
    const DWORD file = ::GetFileAttributesW(util::NativePath(filePath).c_str());
    if (file != INVALID_FILE_ATTRIBUTES && (file & FILE_ATTRIBUTE_READONLY) != 0) {
        return std::generic_category().message(EACCES);
    }
    return std::nullopt;
}

std::int64_t ProcessId() {
    return static_cast<std::int64_t>(::GetCurrentProcessId());
}

std::string HostName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (::GetComputerNameW(name, &size) == 0) {
        return {};
    }
    // On success `size` has changed from the buffer's capacity to the name's length without its
    // terminator.
    return util::Utf8PathOf(std::wstring_view(name, size));
}

}  // namespace vardeno::settings::detail
