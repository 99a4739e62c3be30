#include "capture/SourceSpec.h"

#include <gst/gst.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "GstInit.h"
#include "GstPtr.h"
#include "util/Files.h"

namespace vardeno::capture {

namespace {

constexpr std::string_view kPipelinePrefix = "gst:";
constexpr std::string_view kSchemeEnd = "://";

bool IsSchemeChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    return out;
}

// Where the password of "scheme://user:password@host/..." lies: {start, length},
// or {npos, 0} without one.
std::pair<std::size_t, std::size_t> PasswordSpan(const std::string& uri) {
    const auto start = uri.find(kSchemeEnd);
    if (start == std::string::npos) {
        return {std::string::npos, 0};
    }
    const auto hostStart = start + kSchemeEnd.size();
    const auto hostEnd = uri.find('/', hostStart);
    const auto at = uri.rfind('@', hostEnd == std::string::npos ? std::string::npos : hostEnd);
    if (at == std::string::npos || at < hostStart) {
        return {std::string::npos, 0};
    }
    const auto colon = uri.find(':', hostStart);
    if (colon == std::string::npos || colon > at) {
        return {std::string::npos, 0};
    }
    return {colon + 1, at - colon - 1};
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) {
        return;
    }
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// "rtsp://user:secret@cam/x" -> "rtsp://user:***@cam/x"
std::string MaskPassword(const std::string& uri) {
    const auto [start, length] = PasswordSpan(uri);
    if (start == std::string::npos) {
        return uri;
    }
    return uri.substr(0, start) + "***" + uri.substr(start + length);
}

void CheckPath(const std::string& path, const char* what) {
    util::EntryKind kind = util::EntryKind::Missing;
    try {
        kind = util::FactsOf(path, util::Links::Follow).kind;
    } catch (const util::FileError&) {
        // What cannot be looked at cannot be opened either.
    }
    if (kind == util::EntryKind::Missing) {
        throw std::runtime_error("cannot open " + std::string(what) + path + ": not found");
    }
    if (kind == util::EntryKind::Folder) {
        throw std::runtime_error("cannot open " + std::string(what) + path + ": is a folder");
    }
}

}  // namespace

std::string SourceSpec::scrub(std::string text) const {
    if (kind != SourceKind::Uri) {
        return text;
    }
    ReplaceAll(text, value, displayName());
    const auto [start, length] = PasswordSpan(value);
    if (length > 0) {
        ReplaceAll(text, value.substr(start, length), "***");
    }
    return text;
}

std::string SourceSpec::displayName() const {
    switch (kind) {
        case SourceKind::Auto:
            return "the first capture device";
        case SourceKind::Test:
            return "the test camera";
        case SourceKind::Device:
        case SourceKind::File:
            return value;
        case SourceKind::Uri:
            return MaskPassword(value);
        case SourceKind::Pipeline:
            return "pipeline '" + value + "'";
    }
    return value;
}

SourceSpec ParseSourceSpec(std::string_view text) {
    if (text.empty() || text == "auto") {
        return {SourceKind::Auto, {}};
    }
    if (text == "test") {
        return {SourceKind::Test, {}};
    }
    if (text.starts_with(kPipelinePrefix)) {
        auto description = text.substr(kPipelinePrefix.size());
        const auto first = description.find_first_not_of(" \t");
        if (first == std::string_view::npos) {
            throw std::runtime_error("empty pipeline description after '" +
                                     std::string(kPipelinePrefix) + "'");
        }
        return {SourceKind::Pipeline, std::string(description.substr(first))};
    }
    const auto schemeEnd = text.find(kSchemeEnd);
    if (schemeEnd != std::string_view::npos && schemeEnd > 0 &&
        std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(schemeEnd),
                    IsSchemeChar)) {
        const auto scheme = Lower(text.substr(0, schemeEnd));
        if (scheme != "rtsp" && scheme != "rtsps" && scheme != "http" && scheme != "https") {
            throw std::runtime_error("unknown source scheme '" + scheme + "' in '" +
                                     MaskPassword(std::string(text)) +
                                     "' (use auto, test, a device path, a file path, rtsp://, "
                                     "http://, https:// or gst:PIPELINE)");
        }
        if (text.size() == schemeEnd + kSchemeEnd.size()) {
            throw std::runtime_error("no address after '" + scheme + std::string(kSchemeEnd) + "'");
        }
        return {SourceKind::Uri, std::string(text)};
    }
    if (text.starts_with("/dev/")) {
        return {SourceKind::Device, std::string(text)};
    }
    return {SourceKind::File, std::string(text)};
}

void CheckSourceSpec(std::string_view text) {
    const auto spec = ParseSourceSpec(text);
    switch (spec.kind) {
        case SourceKind::Device:
            CheckPath(spec.value, "");
            break;
        case SourceKind::File:
            CheckPath(spec.value, "video file ");
            break;
        case SourceKind::Pipeline: {
            detail::InitGstreamer();
            GError* rawError = nullptr;
            const auto description = spec.value + " ! appsink";
            detail::GstPtr<GstElement> parsed(detail::AdoptFloating(gst_parse_launch_full(
                description.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &rawError)));
            detail::ErrorPtr error(rawError);
            if (error) {
                throw std::runtime_error("invalid pipeline '" + spec.value +
                                         "': " + error->message);
            }
            break;
        }
        case SourceKind::Auto:
        case SourceKind::Test:
        case SourceKind::Uri:
            break;
    }
}

}  // namespace vardeno::capture
