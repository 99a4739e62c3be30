#pragma once
// What the upload worker needs of any place files go (an FTP server, an object
// store): a session, one file sent under its final name, a close, an abort from
// another thread, and failures sorted into kinds the worker understands instead
// of protocol codes. Each target is one file behind this interface plus its
// settings; the worker's retries, backoff, window and journal are written once.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vardeno::upload {

// What a failure means for the file and for the next try.
enum class FailureKind {
    Transient,       // connection lost, no reply in time, store busy: try again after the backoff
    FileRefused,     // the target refused this very file for good: counts toward giving it up
    FileUnreadable,  // the local file is missing or cannot be read: give it up at once
    Configuration,   // wrong address, keys, bucket, untrusted certificate: said once, kept until
                     // the settings change or the slow end of the backoff
    Aborted,         // ended from another thread (close, connection test)
};

class TargetError : public std::runtime_error {
  public:
    TargetError(FailureKind kind, const std::string& message)
        : std::runtime_error(message), kind_(kind) {}
    FailureKind kind() const { return kind_; }

  private:
    FailureKind kind_;
};

// One recorded file as every target sees it.
struct UploadItem {
    std::string localPath;          // full path of the recorded JPEG
    std::string remoteName;         // its plain file name ("I_16_50_40__00007.jpg")
    std::string dayFolder;          // day (and event) folder relative to the destination, ending in
                                    // the separator; empty in same-name mode
    std::int64_t recordedAtMs = 0;  // local recording time, ms since 1970
};

class UploadTarget {
  public:
    virtual ~UploadTarget() = default;

    // Short lower-case name ("ftp", "s3"): the journal's column for this target and the
    // first word of its log lines.
    virtual std::string_view name() const = 0;
    // Opens a session, or keeps the one that is open. Throws TargetError.
    virtual void open() = 0;
    // Sends one file so that readers see it whole under its final name, making the
    // remote place for its day or event as needed; `sameName` replaces the one file.
    // Throws TargetError; returns only once the target confirmed the file.
    virtual void send(const UploadItem& item, bool sameName) = 0;
    // Ends the session politely; never throws.
    virtual void close() noexcept = 0;
    // Any thread: the operation under way fails at once with FailureKind::Aborted.
    virtual void requestAbort() noexcept = 0;
    // Whether a session is open.
    virtual bool connected() const = 0;
};

}  // namespace vardeno::upload
