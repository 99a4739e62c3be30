/*
 * Writes the headless log line by line to two file descriptors and makes the time stamp that each
 * line carries. line() builds the complete text first and hands it to write(), which marks a
 * stream as broken at its first failure. That mark is not taken back, so later lines for the
 * stream are dropped without another attempt. The loss of the output stream is reported once on
 * the error stream.
 */
#include "LogOutput.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>

#ifdef __unix__
#include <unistd.h>
#endif

#include "util/Files.h"
#include "util/Text.h"

namespace vardeno::program {
namespace {

std::string_view Priority(Level level) {
    switch (level) {
        case Level::Error:
            return "<3>";
        case Level::Warning:
            return "<4>";
        case Level::Info:
            return "<6>";
    }
    return {};
}

// The whole text must be digits that fit 64 bits: "12x" stops before the end, and an empty or too
// large number gives an error from from_chars.
bool ParseNumber(std::string_view text, std::uint64_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

std::string LocalTimestamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
    const long offset = 0;  // the Windows body of the offset is not written yet
#else
    localtime_r(&seconds, &local);
    const long offset = local.tm_gmtoff;
#endif
    char text[64];
    // Split without the sign, which is printed on its own: an offset of -12600 seconds gives 210
    // minutes, printed as "-03:30".
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, static_cast<int>(ms < 0 ? ms + 1000 : ms),
                  offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return text;
}

LogOutput::LogOutput(int outFd, int errFd, bool journal)
    : out_{outFd}, err_{errFd}, journal_(journal) {}

// For "8:1234" the error stream must be on device 8 with inode 1234; a missing colon or a bad
// number means no prefixes.
bool LogOutput::JournalFromEnvironment(int errFd) {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr) {
        return false;
    }
    const std::string_view text(stream);
    const auto colon = text.find(':');
    util::FileIdentity named;
    if (colon == std::string_view::npos || !ParseNumber(text.substr(0, colon), named.device) ||
        !ParseNumber(text.substr(colon + 1), named.inode)) {
        return false;
    }
    // The variable is inherited: a child whose error stream went elsewhere still has it.
    return util::IdentityOf(errFd) == named;
}

void LogOutput::line(Level level, std::string_view kind, std::string_view text) {
    std::string whole;
    if (journal_) {
        whole += Priority(level);
    }
    whole += LocalTimestamp();
    whole += ' ';
    whole += kind;
    whole += ' ';
    // Paths, server replies and GStreamer's texts come from outside: no terminal escapes.
    whole += util::EscapeControls(text);
    whole += '\n';
    Stream& stream = level == Level::Info ? out_ : err_;
    // Read before write(), which may set the mark: only a stream that breaks with this very line
    // is worth a note.
    const bool wasBroken = stream.broken;
    if (write(stream, whole) || wasBroken || &stream != &out_) {
        return;
    }
    // Said once, where it can still be read; the recorder goes on.
    const std::string reason = std::strerror(errno);
    std::string note = journal_ ? std::string(Priority(Level::Warning)) : std::string();
    note += LocalTimestamp() + " log standard output lost (" + reason +
            "): its lines are dropped, recording goes on\n";
    // The result is ignored, since there is no third stream to report to.
    write(err_, note);
}

bool LogOutput::write(Stream& stream, std::string_view text) {
    if (stream.broken) {
        return false;
    }
#ifdef __unix__
    while (!text.empty()) {
        // A write may take only part of the line: if 50 of 80 bytes went out, the loop goes on
        // with the other 30. A signal that interrupts it (EINTR) is no failure, and the same bytes
        // are tried again.
        const ssize_t n = ::write(stream.fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            stream.broken = true;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
#else
    // Without POSIX write() the C streams stand in: descriptor 2 means stderr, any other stdout.
    // The flush sends each line on at once.
    std::FILE* file = stream.fd == 2 ? stderr : stdout;
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fflush(file) != 0) {
        stream.broken = true;
        return false;
    }
    return true;
#endif
}

}  // namespace vardeno::program
