#pragma once
// The object-storage target: one PUT per file to an S3-compatible store (Ceph's RADOS
// Gateway, MinIO, AWS S3 and the like) over one kept-alive HTTP/1.1 connection, signed
// with AWS Signature V4. The store's ETag is checked against the file's MD5, so a file
// counts as sent only once the store holds exactly its bytes.
// Failures are TargetFailure, with the few words the status line shows ("Bucket
// missing", "Keys refused", "Store unreachable") and a sentence that never holds the
// secret key. Runs on the upload thread but for requestAbort() and connected(), which
// any thread may call.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "upload/S3Settings.h"
#include "upload/UploadJournal.h"
#include "upload/UploadQueue.h"
#include "upload/UploadTarget.h"
#include "upload/UploadWorker.h"

namespace vardeno::upload {

struct S3Options {
    std::chrono::milliseconds connectTimeout{10'000};
    // One request's whole time, however the store keeps answering.
    std::chrono::milliseconds requestTimeout{60'000};
    // A request that moves fewer than 1 byte a second for this long has stalled.
    std::chrono::seconds stallTime{20};
    // Longest answer body kept; a longer one ends the request.
    std::size_t maxAnswerBytes = 64 * 1024;
};

// The object key of a recorded file: `<prefix>/ZIVUD_.../[Dnnnn/]I_....jpg`, or
// `<prefix>/<name>.jpg` in same-name mode; the prefix's own slashes at either end
// are dropped, and an empty prefix starts the key with the day folder.
std::string S3ObjectKey(std::string_view prefix, const UploadItem& item, bool sameName);

// The key with every byte but the unreserved ones and '/' percent-encoded, as the
// request's path and the signature's canonical URI both want it.
std::string S3EncodeKey(std::string_view key);

// The <Code> of an S3 XML error body; empty when the body holds none.
std::string S3ErrorCode(std::string_view body);

// How an answer of the store sorts into the worker's kinds: the HTTP status and the
// error body's code (empty when none).
FailureKind S3FailureKind(long status, std::string_view code);

class S3Target final : public UploadTarget {
  public:
    explicit S3Target(S3Settings settings, S3Options options = {});
    ~S3Target() override;
    S3Target(const S3Target&) = delete;
    S3Target& operator=(const S3Target&) = delete;

    // The settings the next session opens with; a session open with other ones ends.
    void configure(S3Settings settings);

    std::string_view name() const override { return "s3"; }
    // Checks the settings and makes the HTTP handle; the connection itself is made by
    // the first request and kept for the next ones.
    void open() override;
    void send(const UploadItem& item, bool sameName) override;
    void close() noexcept override;
    void requestAbort() noexcept override;
    bool connected() const override;

    // The connection test: writes a small object under the prefix and removes it.
    // Throws TargetError as send() does.
    void probe();

    // How many connections the handle opened so far (keep-alive shows as 1).
    long connectionsMade() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The object store as a worker's: files go there while Use_S3 is on, with the [s3]
// fields of the shared settings; a configuration failure waits the longest wait.
WorkerTarget S3WorkerTarget(S3Options options = {});

// A worker for the object store, with its own window, journal connection and waits.
std::unique_ptr<UploadWorker> MakeS3Worker(UploadShared& shared, UploadCallbacks callbacks,
                                           S3Options options = {}, RetryOptions retry = {},
                                           UploadJournal* journal = nullptr);

}  // namespace vardeno::upload
