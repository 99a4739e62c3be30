#include "record/FileCommitter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fakes/TempFolder.h"

namespace vardeno::record {
namespace {

namespace fs = std::filesystem;
using fakes::ReadFile;
using fakes::TempFolder;
using fakes::Tree;
using testing::ElementsAre;
using testing::HasSubstr;
using namespace std::chrono_literals;

constexpr const char* kDay = "ZIVUD_2010_12_21/";

// A log that checks, at each step, what a crash right then would leave on the disk.
class CheckingLog final : public NameLog {
  public:
    void entering(std::vector<NamedFile>& files) override {
        std::lock_guard lock(mutex_);
        for (NamedFile& file : files) {
            if (!file.error.empty()) {
                continue;  // nothing reached the disk: nothing to enter
            }
            // Entered before its rename: a crash now leaves no name the log does not know.
            if (!file.sameName && !taken.contains(file.saved.Remote_Name)) {
                EXPECT_FALSE(fs::exists(file.saved.Local_Path)) << file.saved.Local_Path;
            }
            file.logId = ++lastId_;
            steps_.push_back("enter " + file.saved.Remote_Name);
        }
        if (failEntering) {
            throw std::runtime_error("upload journal: disk I/O error");
        }
    }
    void renaming(const NamedFile& file) override {
        std::lock_guard lock(mutex_);
        steps_.push_back("rename " + file.saved.Remote_Name);
    }
    void named(const std::vector<NamedFile>& files) override {
        std::lock_guard lock(mutex_);
        for (const NamedFile& file : files) {
            EXPECT_EQ(file.error.empty(), fs::is_regular_file(file.saved.Local_Path))
                << file.saved.Local_Path;
            steps_.push_back((file.error.empty() ? "named " : "failed ") + file.saved.Remote_Name);
        }
    }
    std::vector<std::string> steps() {
        std::lock_guard lock(mutex_);
        return steps_;
    }

    bool failEntering = false;
    std::set<std::string> taken;  // names another writer holds already

  private:
    std::mutex mutex_;
    std::vector<std::string> steps_;
    std::int64_t lastId_ = 0;
};

class FileCommitterTest : public ::testing::Test {
  protected:
    FileCommitterTest() { fs::create_directories(folder / kDay); }

    // A recording written as the recorder writes it, waiting for its name.
    WrittenFile written(const std::string& name, const std::string& bytes, bool sameName = false) {
        const std::string local = sameName ? folder / name : folder / (kDay + name);
        return {util::PendingFile(local, std::as_bytes(std::span(bytes))),
                {local, name, kDay},
                sameName};
    }
    // Only named files: no temporary file is left behind.
    std::set<std::string> tree() const { return Tree(folder.path()); }

    TempFolder folder;
    CheckingLog log;
};

TEST_F(FileCommitterTest, FilesGetTheirNamesAfterTheLogHasThemAndOnlyOnce) {
    FileCommitter committer(&log, {.gather = 10min});
    committer.hand(written("a.jpg", "first"), 1000);
    committer.hand(written("b.jpg", "second"), 1001);
    // Gathered for the batch: neither has its name yet.
    EXPECT_FALSE(fs::exists(folder / (std::string(kDay) + "a.jpg")));
    EXPECT_TRUE(committer.takeNamed().empty());

    committer.finish();
    const std::vector<NamedFile> named = committer.takeNamed();
    ASSERT_EQ(2u, named.size());
    EXPECT_EQ("a.jpg", named[0].saved.Remote_Name);
    EXPECT_EQ(1, named[0].logId);
    EXPECT_EQ(1001, named[1].recordedAtMs);
    EXPECT_EQ("", named[1].error);
    EXPECT_EQ("first", ReadFile(folder / (std::string(kDay) + "a.jpg")));
    EXPECT_EQ("second", ReadFile(folder / (std::string(kDay) + "b.jpg")));
    EXPECT_EQ((std::set<std::string>{"ZIVUD_2010_12_21", "ZIVUD_2010_12_21/a.jpg",
                                     "ZIVUD_2010_12_21/b.jpg"}),
              tree());
    EXPECT_THAT(log.steps(),
                ElementsAre("enter a.jpg", "enter b.jpg", "named a.jpg", "named b.jpg"));
    EXPECT_TRUE(committer.takeNamed().empty());
}

TEST_F(FileCommitterTest, ATakenNameGivesTheNextOneAndTheLogFollows) {
    fakes::WriteFile(folder / (std::string(kDay) + "a.jpg"), "another recorder's");
    fakes::WriteFile(folder / (std::string(kDay) + "a_2.jpg"), "another recorder's");
    log.taken = {"a.jpg", "a_2.jpg"};
    FileCommitter committer(&log, {.onCallersThread = true});
    committer.hand(written("a.jpg", "ours"), 1000);
    const std::vector<NamedFile> named = committer.takeNamed();
    ASSERT_EQ(1u, named.size());
    EXPECT_EQ("a_3.jpg", named[0].saved.Remote_Name);
    EXPECT_EQ(folder / (std::string(kDay) + "a_3.jpg"), named[0].saved.Local_Path);
    EXPECT_EQ("ours", ReadFile(named[0].saved.Local_Path));
    EXPECT_EQ("another recorder's", ReadFile(folder / (std::string(kDay) + "a.jpg")));
    EXPECT_THAT(log.steps(),
                ElementsAre("enter a.jpg", "rename a_2.jpg", "rename a_3.jpg", "named a_3.jpg"));
}

// A log that cannot follow a taken name to the next one: its row still names a file
// another writer holds, so it must go, and the file is named without a row.
TEST_F(FileCommitterTest, ALogThatCannotFollowATakenNameDropsTheRow) {
    class NoRenames final : public NameLog {
      public:
        void entering(std::vector<NamedFile>& files) override {
            for (NamedFile& file : files) {
                file.logId = 7;
            }
        }
        void renaming(const NamedFile&) override {
            throw std::runtime_error("upload journal: database or disk is full");
        }
        void named(const std::vector<NamedFile>& files) override {
            for (const NamedFile& file : files) {
                told.emplace_back(file.logId, file.error.empty());
            }
        }
        std::vector<std::pair<std::int64_t, bool>> told;  // logId, named
    } noRenames;
    fakes::WriteFile(folder / (std::string(kDay) + "a.jpg"), "another recorder's");
    FileCommitter committer(&noRenames, {.onCallersThread = true});
    committer.hand(written("a.jpg", "ours"), 1000);
    const std::vector<NamedFile> named = committer.takeNamed();
    ASSERT_EQ(1u, named.size());
    EXPECT_EQ("a_2.jpg", named[0].saved.Remote_Name);
    EXPECT_EQ("ours", ReadFile(named[0].saved.Local_Path));
    EXPECT_EQ(0, named[0].logId);
    EXPECT_EQ("upload journal: database or disk is full", named[0].logError);
    // The file named without a row, and its row told as never named: it leaves the log.
    EXPECT_THAT(noRenames.told, ElementsAre(std::pair<std::int64_t, bool>{0, true},
                                            std::pair<std::int64_t, bool>{7, false}));
}

TEST_F(FileCommitterTest, OfOneBatchOnlyTheLastSameNamePictureIsNamed) {
    FileCommitter committer(&log, {.gather = 10min});
    committer.hand(written("cam.jpg", "one", true), 1000);
    committer.hand(written("a.jpg", "other", false), 1001);
    committer.hand(written("cam.jpg", "two", true), 1002);
    committer.hand(written("cam.jpg", "three", true), 1003);
    committer.finish();
    const std::vector<NamedFile> named = committer.takeNamed();
    ASSERT_EQ(2u, named.size());
    EXPECT_EQ("a.jpg", named[0].saved.Remote_Name);
    EXPECT_EQ(1003, named[1].recordedAtMs);
    EXPECT_EQ("three", ReadFile(folder / "cam.jpg"));
    EXPECT_EQ((std::set<std::string>{"ZIVUD_2010_12_21", "ZIVUD_2010_12_21/a.jpg", "cam.jpg"}),
              tree());
}

TEST_F(FileCommitterTest, AFileThatCannotBeNamedSaysWhyAndLeavesNothing) {
    FileCommitter committer(&log, {.gather = 10min});
    committer.hand(written("a.jpg", "lost before its flush"), 1000);
    committer.hand(written("cam.jpg", "lost at its rename", true), 1001);
    committer.hand(written("b.jpg", "kept", true), 1002);
    // The day folder goes while its file waits; a folder holds the same-name file's name.
    fs::rename(folder / kDay, folder / "elsewhere");
    fs::create_directories(folder / "cam.jpg/inside");
    committer.finish();
    const std::vector<NamedFile> named = committer.takeNamed();
    ASSERT_EQ(3u, named.size());
    EXPECT_THAT(named[0].error, HasSubstr("cannot write " + folder / kDay + "a.jpg: "));
    EXPECT_TRUE(named[0].code);
    EXPECT_THAT(named[1].error, HasSubstr("cannot write " + folder / "cam.jpg: "));
    EXPECT_EQ("", named[2].error);
    // Only what reached the disk is entered; what failed after its entry leaves the log again.
    EXPECT_THAT(log.steps(), ElementsAre("enter cam.jpg", "enter b.jpg", "failed a.jpg",
                                         "failed cam.jpg", "named b.jpg"));
    // The moved folder took the first file's temporary file along; no other is left.
    std::set<std::string> left = tree();
    std::erase_if(left, [](const std::string& name) { return name.starts_with("elsewhere/"); });
    EXPECT_EQ((std::set<std::string>{"b.jpg", "cam.jpg", "cam.jpg/inside", "elsewhere"}), left);
    EXPECT_EQ("kept", ReadFile(folder / "b.jpg"));
}

TEST_F(FileCommitterTest, ALogThatFailsLeavesTheFilesNamedWithoutRows) {
    log.failEntering = true;
    FileCommitter committer(&log, {.onCallersThread = true});
    committer.hand(written("a.jpg", "still recorded"), 1000);
    const std::vector<NamedFile> named = committer.takeNamed();
    ASSERT_EQ(1u, named.size());
    EXPECT_EQ("", named[0].error);
    EXPECT_EQ(0, named[0].logId);
    EXPECT_EQ("upload journal: disk I/O error", named[0].logError);
    EXPECT_EQ("still recorded", ReadFile(named[0].saved.Local_Path));
}

TEST_F(FileCommitterTest, TheEndNamesWhatIsLeft) {
    {
        FileCommitter committer(nullptr, {.gather = 10min});
        committer.hand(written("a.jpg", "last picture"), 1000);
    }
    EXPECT_EQ("last picture", ReadFile(folder / (std::string(kDay) + "a.jpg")));
    EXPECT_EQ((std::set<std::string>{"ZIVUD_2010_12_21", "ZIVUD_2010_12_21/a.jpg"}), tree());
}

}  // namespace
}  // namespace vardeno::record
