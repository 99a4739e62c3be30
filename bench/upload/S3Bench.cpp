// 1,000 files of 40 KB into a private Ceph cluster's S3 gateway on loopback: through
// the upload worker as the program runs it (a backlog in the journal, the window refilled
// from it, each row gone or marked as its file is sent), through the S3 target alone,
// and through curl over one kept-alive connection with the same signed requests (SHA-256
// and MD5 of each body worked out beforehand, not timed), in rounds whose order turns so
// that all see the same machine. The worker runs twice: with the store the only target
// (each sent row leaves), and with FTP on too (each row kept, marked as the store's).
// Then eight targets at once into one bucket, each under a prefix of its own with the
// same file names: every file arrives, none collides. Prints min / median / max of the
// rounds.
//
//   build/release/bench/upload/s3_bench [rounds]   (8 by default: each order twice)
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "S3TestSupport.h"
#include "upload/S3Target.h"
#include "upload/UploadJournal.h"
#include "upload/UploadWorker.h"

namespace vardeno::upload {
namespace {

using namespace s3test;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 1000;
constexpr std::size_t kFileSize = 40'000;
constexpr int kRecorders = 8;

std::string Digest(const EVP_MD* kind, const std::string& bytes, bool base64) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, kind, nullptr);
    if (base64) {
        unsigned char text[4 * EVP_MAX_MD_SIZE] = {};
        EVP_EncodeBlock(text, digest, static_cast<int>(size));
        return reinterpret_cast<char*>(text);
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 0xf];
    }
    return hex;
}

struct File {
    UploadItem item;
    std::string sha256;
    std::string md5;
};

std::vector<File> MakeFiles(const fs::path& folder, const std::string& dayFolder) {
    std::vector<File> files;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "I_12_00_00__" + std::to_string(10000 + i) + ".jpg";
        const std::string bytes = ftptest::PatternBytes(kFileSize, static_cast<unsigned>(i));
        ftptest::WriteFile(folder / dayFolder / name, bytes);
        files.push_back({{(folder / dayFolder / name).string(), name, dayFolder, 0},
                         Digest(EVP_sha256(), bytes, false),
                         Digest(EVP_md5(), bytes, true)});
    }
    return files;
}

S3Settings Settings(const CephStore& store, const std::string& prefix) {
    S3Settings s;
    s.endpoint = store.endpoint();
    s.bucket = "bench";
    s.prefix = prefix;
    s.accessKey = store.accessKey();
    s.secretKey = store.secretKey();
    return s;
}

double TargetRound(const CephStore& store, const std::vector<File>& files,
                   const std::string& prefix) {
    const auto start = Clock::now();
    S3Target target(Settings(store, prefix));
    target.open();
    for (const File& f : files) {
        target.send(f.item, false);
    }
    target.close();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The files entered in a fresh journal as the recorder enters them (not timed), then
// one worker's run until the store has them all. With `ftpToo` the rows stay for FTP,
// whose worker is not there.
double WorkerRound(const CephStore& store, const std::vector<File>& files,
                   const std::string& prefix, const fs::path& scratch, bool ftpToo) {
    const fs::path folder = scratch / ("journal-" + prefix);
    fs::create_directories(folder);
    OpenedJournal journal = OpenJournal((folder / "uploads.db").string(), "0");
    if (!journal.warning.empty()) {
        throw std::runtime_error(journal.warning);
    }
    UploadShared shared;
    ApplyUploadSettings(shared, {.Use_FTP = ftpToo,
                                 .Use_Same_File_Name = false,
                                 .ftp = {},
                                 .Use_S3 = true,
                                 .s3 = Settings(store, prefix)});
    ResetWindow(shared, true, 0, 0);
    std::atomic<int> sent{0};
    std::string failure;
    std::mutex failureLock;
    auto worker = MakeS3Worker(shared,
                               {.onStatus =
                                    [&](const std::string& text) {
                                        std::lock_guard lock(failureLock);
                                        failure = text;
                                    },
                                .onFileName = nullptr,
                                .onUploaded = [&](const std::string&) { ++sent; }},
                               {}, {.retryBase = std::chrono::milliseconds(100)}, journal.s3.get());
    for (const File& f : files) {
        TFichier entry{f.item.localPath, f.item.remoteName, f.item.dayFolder};
        entry.Journal_Id = journal.recorder->add(entry, 0, false).id;
        AppendRecorded(shared, std::move(entry), false, 0);
    }
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::minutes(5);
    // Started as the frame tick starts it, so that a failed run is tried again.
    for (int polls = 0; sent.load() < static_cast<int>(files.size()); ++polls) {
        if (Clock::now() > deadline) {
            std::lock_guard lock(failureLock);
            throw std::runtime_error("the worker sent " + std::to_string(sent.load()) +
                                     " files: " + failure);
        }
        if (polls % 50 == 0) {
            worker->Start();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (shared.Upload_Runs_Failed.load() > 0) {
        std::lock_guard lock(failureLock);
        std::fprintf(stderr, "%s: %lld failed runs, the last: %s\n", prefix.c_str(),
                     static_cast<long long>(shared.Upload_Runs_Failed.load()), failure.c_str());
    }
    worker.reset();
    const std::int64_t left = journal.recorder->waitingCount();
    if (left != (ftpToo ? static_cast<std::int64_t>(files.size()) : 0)) {
        throw std::runtime_error("the journal holds " + std::to_string(left) + " rows");
    }
    return seconds;
}

// One curl process, every file a transfer of its own (`next`) over the kept connection.
double CurlRound(const CephStore& store, const std::vector<File>& files, const std::string& prefix,
                 const fs::path& scratch) {
    const fs::path config = scratch / "curl.conf";
    {
        std::ofstream out(config);
        for (const File& f : files) {
            if (&f != &files.front()) {
                out << "next\n";
            }
            out << "--aws-sigv4 \"aws:amz:us-east-1:s3\"\n"
                << "--user \"" << store.accessKey() << ":" << store.secretKey() << "\"\n"
                << "--max-time 60\n-s\n-S\n-f\n-o /dev/null\n"
                << "-H \"x-amz-content-sha256: " << f.sha256 << "\"\n"
                << "-H \"Content-MD5: " << f.md5 << "\"\n"
                << "-H \"Content-Type: image/jpeg\"\n"
                << "-T \"" << f.item.localPath << "\"\n"
                << "url = \"" << store.endpoint() << "/bench/"
                << S3EncodeKey(S3ObjectKey(prefix, f.item, false)) << "\"\n";
        }
    }
    const auto start = Clock::now();
    const bool ok =
        ftptest::RunLogged({"/usr/bin/curl", "-K", config.string()}, scratch / "curl.log");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!ok) {
        throw std::runtime_error("curl failed: " + ftptest::ReadFile(scratch / "curl.log"));
    }
    return seconds;
}

double EightAtOnce(CephStore& store, const std::vector<File>& files, const std::string& prefix) {
    std::vector<std::thread> threads;
    std::vector<std::string> errors(kRecorders);
    const auto start = Clock::now();
    for (int r = 0; r < kRecorders; ++r) {
        threads.emplace_back([&, r] {
            try {
                S3Target target(Settings(store, prefix + "/host" + std::to_string(r)));
                target.open();
                for (std::size_t i = static_cast<std::size_t>(r % (kRecorders / 2));
                     i < files.size(); i += kRecorders / 2) {
                    target.send(files[i].item, false);
                }
            } catch (const std::exception& e) {
                errors[static_cast<std::size_t>(r)] = e.what();
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (const auto& e : errors) {
        if (!e.empty()) {
            throw std::runtime_error("a recorder failed: " + e);
        }
    }
    // Recorder r sends every fourth file from file r % 4: 250 each, the same names as
    // recorder r + 4's, told apart by the prefix alone.
    auto listed = store.list("bench", prefix + "/");
    const std::size_t expected = static_cast<std::size_t>(kRecorders) * (files.size() / 4);
    if (listed.size() != expected) {
        std::fprintf(stderr, "listed %zu of %zu; again in 3 s\n", listed.size(), expected);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        listed = store.list("bench", prefix + "/");
    }
    if (listed.size() != expected) {
        for (int r = 0; r < kRecorders; ++r) {
            for (std::size_t i = static_cast<std::size_t>(r % (kRecorders / 2)); i < files.size();
                 i += kRecorders / 2) {
                const std::string key = prefix + "/host" + std::to_string(r) + "/" +
                                        S3ObjectKey("", files[i].item, false);
                if (listed.count(key) == 0) {
                    std::string got;
                    try {
                        got = std::to_string(store.get("bench", key, "/tmp").bytes.size());
                    } catch (const std::exception& e) {
                        got = e.what();
                    }
                    std::fprintf(stderr, "missing %s: GET %s\n", key.c_str(), got.c_str());
                }
            }
        }
        throw std::runtime_error("eight recorders: " + std::to_string(listed.size()) + " of " +
                                 std::to_string(expected) + " files arrived");
    }
    for (const auto& [key, size] : listed) {
        if (size != kFileSize) {
            throw std::runtime_error("eight recorders: " + key + " has " + std::to_string(size) +
                                     " bytes");
        }
    }
    return seconds;
}

struct Spread {
    double min, median, max;
};
Spread Of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

void Print(const char* what, const std::vector<double>& seconds, int files) {
    std::vector<double> rates;
    for (double s : seconds) {
        rates.push_back(files / s);
    }
    const Spread r = Of(rates);
    std::printf("%-34s %8.0f / %8.0f / %8.0f files/s\n", what, r.min, r.median, r.max);
}

int Run(int rounds) {
    ftptest::TempDir tmp;
    const auto files = MakeFiles(tmp.path() / "rec", "ZIVUD_2026_12_22/");
    CephStore store;
    store.makeBucket("bench");
    std::vector<double> worker, workerFtp, target, curl, ratio, ratioFtp, eight;
    for (int round = 0; round < rounds; ++round) {
        const std::string n = std::to_string(round);
        // The order turns by one each round, so that each takes every place in turn and
        // none always meets a store just busy with the previous round's removals.
        const std::function<void()> steps[] = {
            [&] { worker.push_back(WorkerRound(store, files, "worker" + n, tmp.path(), false)); },
            [&] {
                workerFtp.push_back(WorkerRound(store, files, "workerftp" + n, tmp.path(), true));
            },
            [&] { target.push_back(TargetRound(store, files, "target" + n)); },
            [&] { curl.push_back(CurlRound(store, files, "curl" + n, tmp.path())); },
        };
        constexpr int kSteps = 4;
        for (int i = 0; i < kSteps; ++i) {
            steps[(i + round) % kSteps]();
        }
        std::fprintf(stderr,
                     "round %d: worker %.2f s, worker with FTP on %.2f s, target %.2f s, "
                     "curl %.2f s\n",
                     round, worker.back(), workerFtp.back(), target.back(), curl.back());
        ratio.push_back(curl.back() / worker.back());
        ratioFtp.push_back(curl.back() / workerFtp.back());
        eight.push_back(EightAtOnce(store, files, "eight" + n));
        std::fprintf(stderr, "round %d: eight targets %.2f s\n", round, eight.back());
        // The OSD keeps its objects in memory: each round's go before the next.
        for (const char* prefix : {"worker", "workerftp", "target", "curl", "eight"}) {
            store.removeAll("bench", std::string(prefix) + n + "/");
        }
    }
    std::printf("%d files of %zu bytes, %d rounds (min / median / max)\n", kFiles, kFileSize,
                rounds);
    Print("worker through the journal", worker, kFiles);
    Print("worker, rows kept for FTP", workerFtp, kFiles);
    Print("S3 target, one connection", target, kFiles);
    Print("curl, one kept-alive connection", curl, kFiles);
    const Spread r = Of(ratio);
    std::printf("%-34s %8.2f / %8.2f / %8.2f x curl\n", "worker rate, round by round", r.min,
                r.median, r.max);
    const Spread rf = Of(ratioFtp);
    std::printf("%-34s %8.2f / %8.2f / %8.2f x curl\n", "worker with FTP on, by round", rf.min,
                rf.median, rf.max);
    Print("eight targets at once (2,000 files)", eight, kRecorders * kFiles / 4);
    return 0;
}

}  // namespace
}  // namespace vardeno::upload

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    try {
        return vardeno::upload::Run(rounds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "s3_bench: %s\n", e.what());
        return 1;
    }
}
