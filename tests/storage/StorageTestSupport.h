#pragma once
// What the housekeeping tests share: a disk of a chosen size over a real folder,
// a backlog of files waiting for upload, and recordings made by name.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fakes/TempFolder.h"
#include "storage/Sweep.h"

namespace vardeno::storage {

inline constexpr std::uint64_t kKilobyte = 1024;

// A disk of `capacity` bytes holding the folder: free is what its regular files leave.
class FakeSpace final : public SpaceProbe {
  public:
    FakeSpace(std::filesystem::path root, std::uint64_t capacity)
        : root_(std::move(root)), capacity_(capacity) {}

    util::DiskSpace space(const util::Folder&) override {
        std::lock_guard lock(mutex_);
        if (!failWith_.empty()) {
            throw std::runtime_error(failWith_);
        }
        std::uint64_t used = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
            if (entry.is_regular_file() && !entry.is_symlink()) {
                used += entry.file_size();
            }
        }
        return {.free = used >= capacity_ ? 0 : capacity_ - used, .total = capacity_};
    }
    void setCapacity(std::uint64_t capacity) {
        std::lock_guard lock(mutex_);
        capacity_ = capacity;
    }
    void failWith(std::string reason) {
        std::lock_guard lock(mutex_);
        failWith_ = std::move(reason);
    }

  private:
    std::mutex mutex_;
    std::filesystem::path root_;
    std::uint64_t capacity_;
    std::string failWith_;
};

class FakeBacklog : public UploadBacklog {
  public:
    std::unordered_set<std::string> waitingFiles() override {
        std::lock_guard lock(mutex_);
        return waiting_;
    }
    void giveUp(const std::string& path, std::string_view reason) override {
        std::lock_guard lock(mutex_);
        waiting_.erase(path);
        givenUp_.emplace_back(path, reason);
    }
    void wait(std::string path) {
        std::lock_guard lock(mutex_);
        waiting_.insert(std::move(path));
    }
    std::vector<std::pair<std::string, std::string>> givenUp() {
        std::lock_guard lock(mutex_);
        return givenUp_;
    }

  private:
    std::mutex mutex_;
    std::unordered_set<std::string> waiting_;
    std::vector<std::pair<std::string, std::string>> givenUp_;
};

// A file of `bytes` at `relative` under `root`, its folders made.
inline void Record(const fakes::TempFolder& root, std::string_view relative,
                   std::uint64_t bytes = 4 * kKilobyte) {
    const std::filesystem::path path = root.path() / relative;
    std::filesystem::create_directories(path.parent_path());
    fakes::WriteFile(path, std::string(static_cast<std::size_t>(bytes), 'j'));
}

}  // namespace vardeno::storage
