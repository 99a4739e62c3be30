// The hooks with real programs: every placeholder one argument whatever the file's
// name, the event hooks' order and counts, a hook that hangs, one that floods its
// output, one that does not exist, and the queue's limit.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "LogLines.h"
#include "events/HookRunner.h"
#include "events/Hooks.h"
#include "events/IsoTime.h"
#include "upload/FtpTestSupport.h"

namespace vardeno::events {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using upload::ftptest::ReadFile;
using upload::ftptest::TempDir;
using upload::ftptest::WaitUntil;
using namespace std::chrono_literals;

// A command line that appends its arguments to `out`, one record per run: the
// arguments apart by \x1e, the record ended by \x1d.
std::string Recorder(const fs::path& out) {
    // The script takes the file from its first argument, so `out` comes last here and callers
    // append the words to record after it. The path is not quoted, so it must hold no blank. The
    // single quotes keep the backslashes for Python to read, and the script has no percent sign
    // that placeholder expansion could change. Append mode lets several hooks add to the same
    // file.
    return "/usr/bin/python3 -c 'import sys; open(sys.argv[1], \"ab\").write("
           "b\"\\x1e\".join(a.encode() for a in sys.argv[2:]) + b\"\\x1d\")' " +
           out.string();
}

// The reverse of Recorder. An empty argument comes back as an empty word, so a\x1e\x1eb gives
// three words, and text after the last \x1d is left out because its record is not complete.
std::vector<std::vector<std::string>> Records(const fs::path& out) {
    std::vector<std::vector<std::string>> records;
    const std::string text = ReadFile(out);
    std::size_t start = 0;
    for (std::size_t end = text.find('\x1d'); end != std::string::npos;
         start = end + 1, end = text.find('\x1d', start)) {
        std::vector<std::string> words;
        const std::string record = text.substr(start, end - start);
        std::size_t from = 0;
        // The loop has no condition of its own: the last word has no \x1e behind it, so it must be
        // stored first and only then end the loop.
        for (std::size_t to = record.find('\x1e');; from = to + 1, to = record.find('\x1e', from)) {
            words.push_back(record.substr(from, to == std::string::npos ? to : to - from));
            if (to == std::string::npos) {
                break;
            }
        }
        records.push_back(std::move(words));
    }
    return records;
}

const util::LocalDateTime kTime{2026, 12, 22, 16, 50, 44};

// With the lane left empty a job does not wait for the jobs of a named lane.
HookJob Job(std::string hook, std::vector<std::string> argv, std::string lane = {}) {
    return {std::move(hook), std::move(argv), std::move(lane)};
}

TEST(Hooks, EveryPlaceholderIsOneArgumentWhateverTheFileIsCalled) {
    TempDir dir;
    const fs::path out = dir / "args";
    LogLines log;
    // Blanks, quotes, shell signs, wildcards, a tab and percent letters would break up or change
    // if a shell, or a second round of expansion, ever touched the names.
    const std::vector<std::string> names = {
        "plain.jpg",      "with space.jpg", "it's.jpg",    "say \"cheese\".jpg",
        "a;rm -rf ~.jpg", "$(touch x).jpg", "`id`.jpg",    "star*?.jpg",
        "100%f %d.jpg",   "tab\there.jpg",  "ünïcode.jpg", "-n.jpg",
    };
    {
        // The hooks live in a block of their own, so the runner is gone before the records and the
        // log are read below.
        Hooks hooks({.On_Event_Start = {},
                     .On_Event_End = {},
                     .On_File = Recorder(out) + " %f %d %e %n %s %t \"%f\" '%e' x%%y",
                     .On_Fault = {}},
                    log.sink());
        for (const std::string& name : names) {
            hooks.fileNamed({.path = "/rec/ZIVUD_2026_12_22/D0003/" + name,
                             .event = 3,
                             .eventFolder = "/rec/ZIVUD_2026_12_22/D0003/",
                             .time = kTime});
        }
        // waitFinished takes the number of commands finished since the runner was made; here that
        // is one for each name.
        ASSERT_TRUE(hooks.runner().waitFinished(names.size(), 30s));
    }
    auto records = Records(out);
    ASSERT_EQ(names.size(), records.size());
    // Commands may finish in another order than they were queued, so both lists are sorted before
    // they are compared.
    std::sort(records.begin(), records.end());
    std::vector<std::vector<std::string>> expected;
    for (const std::string& name : names) {
        const std::string path = "/rec/ZIVUD_2026_12_22/D0003/" + name;
        // Nine arguments: %n and %s have no value for a file but still arrive as empty ones, the
        // quotes around %f and %e are gone after the split, and x%%y has become x%y.
        expected.push_back(
            {path, "/rec/ZIVUD_2026_12_22/D0003/", "3", "", "", IsoTime(kTime), path, "3", "x%y"});
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, records);
    // A shell that ran the $(touch x) in one of the names would have left this file in the working
    // directory.
    EXPECT_FALSE(fs::exists("x"));
    EXPECT_THAT(log.lines(),
                Contains(HasSubstr("info hook On_File: /usr/bin/python3 exited with 0")));
}

TEST(Hooks, EventHooksGetTheFirstPictureAndTheCount) {
    TempDir dir;
    LogLines log;
    const app::MotionEvent started{.number = 4,
                                   .folder = "/rec/ZIVUD_2026_12_22/D0004/",
                                   .start = kTime,
                                   .end = std::nullopt,
                                   .files = 0};
    app::MotionEvent ended = started;
    ended.end = util::LocalDateTime{2026, 12, 22, 16, 51, 5};
    ended.files = 3;
    {
        // On_File stays empty, so the counts of finished commands below come from the event and
        // fault hooks alone.
        Hooks hooks({.On_Event_Start = Recorder(dir / "start") + " %f %d %e %n %t",
                     .On_Event_End = Recorder(dir / "end") + " %f %d %e %n %t",
                     .On_File = {},
                     .On_Fault = Recorder(dir / "fault") + " [%s] %t"},
                    log.sink());
        hooks.eventStarted(started);
        // The start waits for the first picture's name.
        EXPECT_EQ(0u, hooks.runner().finished());
        // Only the first of the three names sets the start hook off; the second and third run
        // nothing.
        for (const char* name : {"I_1.jpg", "I_2.jpg", "I_3.jpg"}) {
            hooks.fileNamed({.path = started.folder + name,
                             .event = 4,
                             .eventFolder = started.folder,
                             .time = kTime});
        }
        ASSERT_TRUE(hooks.runner().waitFinished(1, 30s));
        hooks.eventEnded(ended);
        hooks.faultChanged(app::Fault::CameraLost, "camera lost: cannot open /dev/video7");
        hooks.faultChanged(app::Fault::CameraLost, "");
        // Four in all: the start already waited for, the end, and one command for each of the two
        // fault changes. The count goes on from the first wait and does not begin anew.
        ASSERT_TRUE(hooks.runner().waitFinished(4, 30s));
    }
    // At the start %n is 0, the count in the event as it was told, and %t is the event's start
    // time.
    EXPECT_EQ((std::vector<std::vector<std::string>>{
                  {started.folder + "I_1.jpg", started.folder, "4", "0", IsoTime(kTime)}}),
              Records(dir / "start"));
    // At the end %n is 3 and %t the end time, 16:51:05, while %f still names the first picture and
    // not the last one.
    EXPECT_EQ((std::vector<std::vector<std::string>>{
                  {started.folder + "I_1.jpg", started.folder, "4", "3", IsoTime(*ended.end)}}),
              Records(dir / "end"));
    const auto faults = Records(dir / "fault");
    ASSERT_EQ(2u, faults.size());
    // The outer Contains looks through the records and the inner one through a record's arguments,
    // so the order of the two runs does not matter. The brackets make the empty text of a cleared
    // fault visible as [].
    EXPECT_THAT(faults, Contains(Contains("[camera lost: cannot open /dev/video7]")));
    EXPECT_THAT(faults, Contains(Contains("[]")));
}

TEST(Hooks, AnEventWithoutAPictureRunsItsStartAtItsEnd) {
    TempDir dir;
    LogLines log;
    const app::MotionEvent event{
        .number = 0, .folder = "", .start = kTime, .end = kTime, .files = 0};
    {
        Hooks hooks({.On_Event_Start = Recorder(dir / "hooks") + " start %n",
                     .On_Event_End = Recorder(dir / "hooks") + " end %n",
                     .On_File = {},
                     .On_Fault = {}},
                    log.sink(), {.parallel = 1});
        hooks.eventStarted(event);
        // No fileNamed call comes between the two, so the end is what releases the start that was
        // waiting for a picture. Both commands append to the same file, which shows that the start
        // still ran first.
        hooks.eventEnded(event);
        ASSERT_TRUE(hooks.runner().waitFinished(2, 30s));
    }
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"start", "0"}, {"end", "0"}}),
              Records(dir / "hooks"));
}

TEST(Hooks, ACommandLineThatCannotBeSplitIsSaidAndStaysOff) {
    LogLines log;
    // The line is split when the hooks are made, and the reason why that failed goes into the
    // warning.
    Hooks hooks({.On_Event_Start = {}, .On_Event_End = {}, .On_File = "say 'hello", .On_Fault = {}},
                log.sink());
    hooks.fileNamed({.path = "/rec/x.jpg", .event = 0, .eventFolder = {}, .time = kTime});
    // The whole log is compared, so the fileNamed call above must not have added a line of its
    // own.
    EXPECT_EQ((std::vector<std::string>{
                  "warning hook On_File is off: a single quote is not closed in say 'hello"}),
              log.lines());
    EXPECT_EQ(0u, hooks.runner().finished());
}

TEST(HookRunner, ExitCodesAndTheFirstLineOfStandardErrorAreLogged) {
    LogLines log;
    {
        HookRunner runner(log.sink());
        // The shell's echo turns \033 into an escape byte. The log must show it as the text \x1b,
        // so that a program's output cannot send control codes to a terminal. Exit code 3 makes
        // the line a warning.
        runner.run(Job("On_File", {"/bin/sh", "-c",
                                   "echo 'oops: no\\033[31m route' >&2; echo more >&2; exit 3"}));
        // The read fails, but echo is the last command and succeeds, so the shell exits with 0 and
        // the line is logged as info.
        runner.run(Job("On_Fault", {"/bin/sh", "-c", "read line; echo \"read says $?\" >&2"}));
        // $$ is the shell's own process, which has no handler for SIGUSR1 and so ends by it; the
        // number is 10 on common Linux platforms.
        runner.run(Job("On_Event_End", {"/bin/sh", "-c", "kill -USR1 $$"}));
        ASSERT_TRUE(runner.waitFinished(3, 30s));
    }
    EXPECT_THAT(log.lines(),
                Contains(AllOf(HasSubstr("warning hook On_File: /bin/sh exited with 3"),
                               HasSubstr(": oops: no\\x1b[31m route"), Not(HasSubstr("more")))));
    // Standard input is /dev/null: the read finds its end at once.
    EXPECT_THAT(log.lines(), Contains(AllOf(HasSubstr("info hook On_Fault: /bin/sh exited with 0"),
                                            HasSubstr("read says 1"))));
    EXPECT_THAT(log.lines(),
                Contains(HasSubstr("warning hook On_Event_End: /bin/sh ended by signal 10")));
}

TEST(HookRunner, AProgramThatDoesNotExistIsSaidClearly) {
    LogLines log;
    {
        HookRunner runner(log.sink());
        // A name without a slash is looked for in PATH, and the message says so. The next one is a
        // path, tried as it stands, so its message has no such ending.
        runner.run(Job("On_File", {"vardeno-no-such-program", "x"}));
        runner.run(Job("On_File", {"/nonexistent/notify", "x"}));
        ASSERT_TRUE(runner.waitFinished(2, 30s));
    }
    EXPECT_THAT(
        log.lines(),
        Contains("warning hook On_File: cannot run vardeno-no-such-program: No such file or "
                 "directory (not found in PATH)"));
    EXPECT_THAT(log.lines(), Contains("warning hook On_File: cannot run /nonexistent/notify: No "
                                      "such file or directory"));
}

TEST(HookRunner, AHookThatHangsIsStoppedThenKilled) {
    LogLines log;
    const auto start = std::chrono::steady_clock::now();
    {
        // SIGTERM is due after 0.5 s and SIGKILL another 0.5 s later, so even a command that
        // ignores the first is gone after about one second.
        HookRunner runner(log.sink(), {.timeout = 500ms, .killAfter = 500ms});
        runner.run(Job("On_File", {"sleep", "30"}));
        // Ignores SIGTERM, and so does the sleep it starts: only SIGKILL ends them.
        runner.run(Job("On_Fault", {"/bin/sh", "-c", "trap '' TERM; sleep 30; exit 0"}));
        ASSERT_TRUE(runner.waitFinished(2, 20s));
    }
    // Well below the 30 s both sleeps ask for, so they were ended and not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_THAT(log.lines(), Contains("warning hook On_File: sleep ran over 0.5 s: stopping it "
                                      "(SIGTERM, then SIGKILL)"));
    EXPECT_THAT(log.lines(), Contains(AllOf(HasSubstr("On_File: sleep ended by signal 15"),
                                            HasSubstr("over its time"))));
    EXPECT_THAT(log.lines(), Contains(HasSubstr("On_Fault: /bin/sh ended by signal 9")));
}

TEST(HookRunner, AFloodOfOutputNeverHoldsAnythingUp) {
    LogLines log;
    {
        HookRunner runner(log.sink(), {.timeout = 3000ms, .killAfter = 500ms});
        // A pipe that nobody empties would block head long before 50 MB, and then neither the exit
        // code 0 nor the word done would reach the log.
        runner.run(Job("On_File", {"/bin/sh", "-c", "head -c 50000000 /dev/zero; echo done >&2"}));
        // This one never ends by itself. With exec, yes takes over the shell's process, so the
        // SIGTERM after 3 s hits it directly, while the log goes on calling it /bin/sh after the
        // job's first word. The first line must survive all the output that follows it.
        runner.run(Job("On_Fault", {"/bin/sh", "-c", "echo first line >&2; exec yes flood >&2"}));
        runner.run(Job("On_Event_End", {"/bin/sh", "-c", "exit 0"}));
        ASSERT_TRUE(runner.waitFinished(3, 30s));
    }
    EXPECT_THAT(log.lines(),
                Contains(AllOf(HasSubstr("On_File: /bin/sh exited with 0"), HasSubstr(": done"))));
    EXPECT_THAT(log.lines(), Contains(AllOf(HasSubstr("On_Fault: /bin/sh ended by signal 15"),
                                            HasSubstr(": first line"))));
    EXPECT_THAT(log.lines(), Contains(HasSubstr("On_Event_End: /bin/sh exited with 0")));
}

TEST(HookRunner, BeyondTheQueueCommandsAreDroppedWithOneWarning) {
    TempDir dir;
    LogLines log;
    const std::string started = dir / "started";
    {
        HookRunner runner(log.sink(), {.parallel = 1, .queued = 2});
        // The file tells that the command has left the queue and holds the only place; the sleep
        // keeps it there while the queue is filled.
        runner.run(Job("On_File", {"/bin/sh", "-c", "touch '" + started + "'; sleep 1"}));
        // Without this wait the first command could still be queued and take up room, and the
        // number dropped would vary.
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(started); }));
        // Two of the five find room in the queue and three are dropped.
        for (int i = 0; i < 5; ++i) {
            runner.run(Job("On_File", {"true"}));
        }
        // The running command and the two queued ones make three: dropped commands never count as
        // finished.
        ASSERT_TRUE(runner.waitFinished(3, 30s));
        // There is room again, so this one runs and becomes the fourth.
        runner.run(Job("On_File", {"true"}));
        ASSERT_TRUE(runner.waitFinished(4, 30s));
    }
    const auto lines = log.lines();
    // Three commands were dropped, but only the first of them may be told this way; the number
    // follows in a line of its own.
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(),
                            "warning hook On_File: 2 commands wait already: this one is dropped, "
                            "and so is each next one until there is room"));
    EXPECT_THAT(lines, Contains("warning hook 3 commands were dropped while the queue was full"));
    EXPECT_EQ(4, std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                  return line.find("exited with 0") != std::string::npos;
              }));
}

TEST(HookRunner, ALaneRunsItsCommandsOneAfterTheOtherInOrder) {
    TempDir dir;
    LogLines log;
    const std::string out = dir / "order";
    {
        HookRunner runner(log.sink());
        // The first of the lane takes longest: the second waits for it, the others do not.
        runner.run(Job("On_Event_Start", {"/bin/sh", "-c", "sleep 1; echo start >> '" + out + "'"},
                       "event"));
        runner.run(Job("On_Event_End", {"/bin/sh", "-c", "echo end >> '" + out + "'"}, "event"));
        runner.run(Job("On_File", {"/bin/sh", "-c", "echo file >> '" + out + "'"}));
        ASSERT_TRUE(runner.waitFinished(3, 30s));
    }
    // The file comes first because it has no lane and does not wait out the sleep. That needs
    // default options under which at least two commands run at once.
    EXPECT_EQ("file\nstart\nend\n", ReadFile(out));
}

TEST(HookRunner, TheCloseGivesRunningCommandsAFewSeconds) {
    LogLines log;
    const auto start = std::chrono::steady_clock::now();
    {
        // One place only, so the second sleep stays in the queue until the runner closes at the
        // end of the block.
        HookRunner runner(log.sink(), {.parallel = 1, .closeGrace = 300ms});
        runner.run(Job("On_Event_End", {"sleep", "30"}));
        runner.run(Job("On_Event_End", {"sleep", "30"}));
        // Gives the first sleep time to start; otherwise the close could find both of them still
        // queued.
        std::this_thread::sleep_for(100ms);
    }
    // The close waits its 300 ms and then ends the command, so the block does not last the 30 s of
    // the sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_THAT(log.lines(), Contains(HasSubstr("On_Event_End: sleep still runs at the close")));
    EXPECT_THAT(log.lines(), Contains("warning hook 1 commands did not start before the close"));
}

}  // namespace
}  // namespace vardeno::events
