/*
 * Turns status snapshots and lists of recordings into text: HTML pages, the JSON of /api/status
 * and metrics in the Prometheus text format. The functions work on their arguments alone, read no
 * files and share no changing state, so several connections can call them at once. An HTML page is
 * built between Head and kTail, with HtmlEscaped and JsonEscaped preparing text for its place.
 * LivePage and StatusJson belong together: the page's script reads the JSON by its keys, so
 * renaming one means changing both.
 */
#include "web/Pages.h"

#include <algorithm>
#include <cstdio>

#include "util/Text.h"

namespace vardeno::web {
namespace {

std::string Two(int n) {
    return util::PadLeft(std::to_string(n), 2, "0");
}

// "14:02:05" of a second of the day.
std::string ClockText(std::int32_t secondOfDay) {
    // Second 50525 gives 50525 / 3600 = 14 hours, 842 whole minutes of which 842 % 60 = 2 are
    // left, and 50525 % 60 = 5 seconds.
    return Two(secondOfDay / 3600) + ":" + Two(secondOfDay / 60 % 60) + ":" + Two(secondOfDay % 60);
}

// "2026-12-22" of "ZIVUD_2026_12_22".
std::string DayText(std::string_view day) {
    // Skips the six characters of "ZIVUD_" without looking at them. The name has to be at least
    // that long, or substr throws std::out_of_range.
    std::string text(day.substr(6));
    std::replace(text.begin(), text.end(), '_', '-');
    return text;
}

std::string SizeText(std::uint64_t bytes) {
    constexpr double kUnit = 1024.0;
    const char* units[] = {"bytes", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // 1536 bytes are divided once and become "1.5 KB". The second condition stops at the last
    // unit, so 2048 TB stay "2048.0 TB" instead of reading past the array.
    while (value >= kUnit && unit + 1 < std::size(units)) {
        value /= kUnit;
        ++unit;
    }
    if (unit == 0) {
        return std::to_string(bytes) + " bytes";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string Number(double value) {
    char text[32];
    // Six significant digits without trailing zeros: 0.00123456789 becomes "0.00123457" and 0.5
    // stays "0.5". Both the JSON and the metrics take this form, and the exponent it uses for
    // large values.
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

constexpr std::string_view kStyle =
    "body{font-family:sans-serif;margin:0;background:#f4f4f4;color:#222}"
    "nav{background:#333;padding:.5em}nav a{color:#fff;margin-right:1em;text-decoration:none}"
    "main{padding:.5em 1em}img.picture{max-width:100%;height:auto;background:#000;display:block}"
    "table{border-collapse:collapse}td,th{padding:.2em .6em;border-bottom:1px solid #ccc;"
    "text-align:left}dl{display:grid;grid-template-columns:max-content auto;gap:.2em 1em}"
    "dt{font-weight:bold}dd{margin:0}.fault{color:#a00}input[type=range]{width:100%}";

// Opens the page up to <main>, which kTail closes again, so a page needs both. The navigation's
// links start at the root and therefore work from the nested day, event and hour pages as well.
std::string Head(std::string_view title) {
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>Vardeno: " +
           HtmlEscaped(title) +
           "</title><link rel=\"icon\" href=\"/favicon.svg\" type=\"image/svg+xml\">"
           "<style>" +
           std::string(kStyle) +
           "</style></head><body><nav><a href=\"/\">Live</a><a href=\"/recordings/\">Recordings"
           "</a><a href=\"/api/status\">Status</a><a href=\"/metrics\">Metrics</a></nav><main>";
}

constexpr std::string_view kTail = "</main></body></html>\n";

std::string FaultItems(const std::vector<FaultRecord>& faults) {
    std::string items;
    // Walks from the back, so the fault added last is on top. The live page's script reverses the
    // JSON's list for the same order; the two have to agree or the list would flip at the first
    // refresh.
    for (auto f = faults.rbegin(); f != faults.rend(); ++f) {
        items += "<li class=\"fault\">" + HtmlEscaped(FaultName(f->fault)) + " since " +
                 TimeText(f->since) +
                 (f->until ? ", over at " + TimeText(*f->until) : std::string(", ongoing")) +
                 (f->text.empty() ? std::string() : ": " + HtmlEscaped(f->text)) + "</li>";
    }
    return items.empty() ? "<li>none</li>" : items;
}

std::string BacklogText(const app::StatusView& status) {
    std::string text;
    // Gives "ftp: 3" for one target and puts ", " between several, the form the live page's script
    // builds. The names are not escaped here; LivePage escapes the whole text.
    for (const auto& [target, files] : status.waitingPerTarget) {
        text += (text.empty() ? "" : ", ") + target + ": " + std::to_string(files);
    }
    return text.empty() ? "none" : text;
}

std::string ChangeText(const std::optional<double>& change) {
    if (!change) {
        return "no value";
    }
    char text[32];
    // One decimal and a space before the sign, as the script's toFixed(1) + " %" writes it, so the
    // first refresh does not change the look.
    std::snprintf(text, sizeof text, "%.1f %%", *change);
    return text;
}

std::string JsonTime(const util::LocalDateTime& t) {
    return "\"" + TimeText(t) + "\"";
}

// Writes a metric that has a single sample without labels: its HELP line, its TYPE line, then the
// value. Nothing is escaped, so help must not contain a line break. Metrics with labels write
// these lines themselves, because HELP and TYPE may stand only once above their samples.
void Metric(std::string& out, std::string_view name, std::string_view type, std::string_view help,
            const std::string& value) {
    out.append("# HELP ").append(name).append(" ").append(help).append("\n");
    out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
    out.append(name).append(" ").append(value).append("\n");
}

}  // namespace

std::string_view ActivityName(app::Activity activity) {
    // The switch has no default, so a compiler can warn when an enumerator is added; the return
    // after it covers values outside the enum. The words also go into the JSON's "state", where
    // readers may depend on them.
    switch (activity) {
        case app::Activity::Idle:
            return "idle";
        case app::Activity::Armed:
            return "waiting for motion";
        case app::Activity::Recording:
            return "recording";
    }
    return "idle";
}

std::string_view FaultName(app::Fault fault) {
    switch (fault) {
        case app::Fault::None:
            return "none";
        case app::Fault::CameraLost:
            return "camera lost";
        case app::Fault::SavesFailing:
            return "saves failing";
        case app::Fault::TickFailing:
            return "frame tick failing";
        case app::Fault::DiskNearlyFull:
            return "disk nearly full";
        case app::Fault::UploadsFailing:
            return "uploads failing";
    }
    return "none";
}

std::string TimeText(const util::LocalDateTime& t) {
    return util::PadLeft(std::to_string(t.year), 4, "0") + "-" + Two(t.month) + "-" + Two(t.day) +
           " " + Two(t.hour) + ":" + Two(t.minute) + ":" + Two(t.second);
}

// Replaces both kinds of quotes too, so the result fits inside an attribute as well as between
// tags. Apply it once: a second pass would turn "&lt;" into "&amp;lt;" and the reader would see
// the escape.
std::string HtmlEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Returns a complete JSON string with its quotes, so callers add none. MetricsText uses it for
// label values too, where quotes and backslashes are escaped in the same way.
std::string JsonEscaped(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '<') {
            out += "\\u003c";  // no "</script>" inside a page's data
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string LivePage(const StatusSnapshot& s) {
    const app::Health& h = s.status.health;
    std::string page = Head("live");
    page +=
        "<img id=\"live\" class=\"picture\" src=\"/live.mjpg\" alt=\"the live picture\" "
        "width=\"640\" height=\"480\">";
    // The ids are the ones the script below fills through text(). The values written here show the
    // state at the request, before the first refresh or without a script.
    page += "<dl><dt>State</dt><dd id=\"state\">" + HtmlEscaped(ActivityName(h.activity)) +
            "</dd><dt>Change</dt><dd id=\"change\">" + ChangeText(s.status.change) +
            "</dd><dt>Health</dt><dd id=\"health\">" + HtmlEscaped(s.healthText) +
            "</dd><dt>Waiting to upload</dt><dd id=\"backlog\">" +
            HtmlEscaped(BacklogText(s.status)) + "</dd><dt>Last file</dt><dd id=\"last\">" +
            HtmlEscaped(s.status.lastFile.empty() ? "none yet" : s.status.lastFile) + "</dd></dl>";
    page += "<h2>Faults</h2><ul id=\"faults\">" + FaultItems(s.faults) + "</ul>";
    page += "<p><a href=\"/snapshot.jpg\">Snapshot (JPEG)</a></p>";
    // Fetches /api/status once a second and writes the values over those of the page. When the
    // request fails or its answer is not usable, the function returns early and the old values
    // stay. Text goes in through textContent, which does not parse markup, so the JSON's strings
    // need no HTML escaping here. The fault list is rebuilt whole each time, with "none" as its
    // entry when empty.
    page += R"(<script>
"use strict";
function text(id, value) { document.getElementById(id).textContent = value; }
function faultLine(f) {
  return f.fault + " since " + f.since + (f.until ? ", over at " + f.until : ", ongoing") +
         (f.text ? ": " + f.text : "");
}
async function refresh() {
  let s;
  try {
    const r = await fetch("/api/status", {cache: "no-store"});
    if (!r.ok) return;
    s = await r.json();
  } catch (e) {
    return;
  }
  text("state", s.state);
  text("change", s.change === null ? "no value" : s.change.toFixed(1) + " %");
  text("health", s.health.text);
  const waiting = Object.entries(s.backlog).map(([t, n]) => t + ": " + n).join(", ");
  text("backlog", waiting || "none");
  text("last", s.lastFile || "none yet");
  const list = document.getElementById("faults");
  list.replaceChildren();
  for (const f of s.faults.slice().reverse()) {
    const item = document.createElement("li");
    item.className = "fault";
    item.textContent = faultLine(f);
    list.append(item);
  }
  if (s.faults.length === 0) {
    const item = document.createElement("li");
    item.textContent = "none";
    list.append(item);
  }
}
setInterval(refresh, 1000);
</script>)";
    return page + std::string(kTail);
}

std::string StatusJson(const StatusSnapshot& s) {
    const app::Health& h = s.status.health;
    std::string json = "{\"state\":" + JsonEscaped(ActivityName(h.activity));
    json += ",\"change\":" + (s.status.change ? Number(*s.status.change) : std::string("null"));
    // The name "none" is for people; in the JSON the lack of a fault is null. The time is null
    // with it, as faultSince has a meaning only while a fault lasts.
    json += ",\"health\":{\"fault\":" +
            (h.fault == app::Fault::None ? std::string("null") : JsonEscaped(FaultName(h.fault)));
    json += ",\"since\":" +
            (h.fault == app::Fault::None ? std::string("null") : JsonTime(h.faultSince));
    json += ",\"text\":" + JsonEscaped(s.healthText) + "}";
    json += ",\"faults\":[";
    for (std::size_t i = 0; i < s.faults.size(); ++i) {
        const FaultRecord& f = s.faults[i];
        json += std::string(i == 0 ? "" : ",") + "{\"fault\":" + JsonEscaped(FaultName(f.fault)) +
                ",\"text\":" + JsonEscaped(f.text) + ",\"since\":" + JsonTime(f.since) +
                ",\"until\":" + (f.until ? JsonTime(*f.until) : std::string("null")) + "}";
    }
    json += "],\"backlog\":{";
    for (std::size_t i = 0; i < s.status.waitingPerTarget.size(); ++i) {
        const auto& [target, files] = s.status.waitingPerTarget[i];
        json += std::string(i == 0 ? "" : ",") + JsonEscaped(target) + ":" + std::to_string(files);
    }
    json += "},\"lastFile\":" + JsonEscaped(s.status.lastFile);
    json += ",\"filesRecorded\":" + std::to_string(s.filesRecorded);
    json += ",\"freeBytes\":" +
            (s.status.freeBytes ? std::to_string(*s.status.freeBytes) : std::string("null"));
    json += ",\"viewers\":" + std::to_string(s.viewers);
    json += ",\"version\":" + JsonEscaped(s.version) + "}\n";
    return json;
}

std::string MetricsText(const StatusSnapshot& s) {
    std::string out;
    Metric(out, "vardeno_files_recorded_total", "counter",
           "Recordings that got their names in this run.", std::to_string(s.filesRecorded));
    Metric(out, "vardeno_bytes_written_total", "counter", "Bytes of the recordings of this run.",
           std::to_string(s.bytesWritten));
    Metric(out, "vardeno_save_failures_total", "counter", "Times saving began to fail in this run.",
           std::to_string(s.saveFailures));
    Metric(out, "vardeno_camera_lost_total", "counter", "Times the camera was lost in this run.",
           std::to_string(s.cameraLost));
    // Written by hand, since there is one sample per target below a single HELP and TYPE. With no
    // targets the heading stands alone.
    out +=
        "# HELP vardeno_upload_backlog_files Recorded files waiting for their upload.\n"
        "# TYPE vardeno_upload_backlog_files gauge\n";
    for (const auto& [target, files] : s.status.waitingPerTarget) {
        out += "vardeno_upload_backlog_files{target=" + JsonEscaped(target) + "} " +
               std::to_string(files) + "\n";
    }
    out +=
        "# HELP vardeno_uploads_total Uploads of this run by result: files the server took, "
        "runs that failed and will be tried again, files given up.\n"
        "# TYPE vardeno_uploads_total counter\n";
    for (const auto& [result, count] : {std::pair<const char*, std::int64_t>{"done", s.uploadsDone},
                                        {"failed", s.uploadsFailed},
                                        {"given_up", s.uploadsGivenUp}}) {
        out += std::string("vardeno_uploads_total{target=\"ftp\",result=\"") + result + "\"} " +
               std::to_string(count) + "\n";
    }
    out +=
        "# HELP vardeno_tick_seconds Time the frame tick took.\n"
        "# TYPE vardeno_tick_seconds summary\n";
    // The labels belong to tickQuantiles by position, so that list has to hold the median, the 0.9
    // and the 0.99 quantile in this order. When it is empty no quantile is written, but the sum
    // and the count still are.
    const char* quantiles[] = {"0.5", "0.9", "0.99"};
    for (std::size_t i = 0; i < s.tickQuantiles.size() && i < std::size(quantiles); ++i) {
        out += std::string("vardeno_tick_seconds{quantile=\"") + quantiles[i] + "\"} " +
               Number(s.tickQuantiles[i]) + "\n";
    }
    out += "vardeno_tick_seconds_sum " + Number(s.tickSecondsSum) + "\n";
    out += "vardeno_tick_seconds_count " + std::to_string(s.ticks) + "\n";
    // Left out when unknown: a 0 would read as a full disk.
    if (s.status.freeBytes) {
        Metric(out, "vardeno_free_bytes", "gauge", "Free space where the recordings go.",
               std::to_string(*s.status.freeBytes));
    }
    Metric(out, "vardeno_recording", "gauge", "1 while frames are saved.",
           s.status.health.activity == app::Activity::Recording ? "1" : "0");
    Metric(out, "vardeno_fault", "gauge", "1 while something fails.",
           s.status.health.fault == app::Fault::None ? "0" : "1");
    Metric(out, "vardeno_live_viewers", "gauge", "Viewers of the live stream.",
           std::to_string(s.viewers));
    Metric(out, "vardeno_live_parts_encoded_total", "counter",
           "Live pictures encoded for the viewers.", std::to_string(s.partsEncoded));
    Metric(out, "vardeno_live_parts_reused_total", "counter",
           "Live pictures taken from the recording as it was saved.",
           std::to_string(s.partsReused));
    return out;
}

// Lists the days in the order given. The links are relative, the day's name and a slash, so the
// page has to be served at an address ending in a slash.
std::string DaysPage(const std::vector<DaySummary>& days) {
    std::string page = Head("recordings");
    page += "<h1>Recordings</h1>";
    if (days.empty()) {
        page += "<p>No recordings yet.</p>";
    } else {
        page += "<table id=\"days\"><tr><th>Day</th><th>Files</th><th>Size</th></tr>";
        for (const DaySummary& d : days) {
            page += "<tr><td><a href=\"" + d.name + "/\">" + DayText(d.name) + "</a></td><td>" +
                    std::to_string(d.files) + "</td><td>" + SizeText(d.bytes) + "</td></tr>";
        }
        page += "</table>";
    }
    return page + std::string(kTail);
}

std::string DayPage(std::string_view day, const DayListing& listing) {
    std::string page = Head(DayText(day));
    page += "<h1>" + DayText(day) + "</h1><h2>Motion events</h2>";
    if (listing.events.empty()) {
        page += "<p>None.</p>";
    } else {
        page +=
            "<table id=\"events\"><tr><th>Event</th><th>Start</th><th>End</th><th>Frames</th>"
            "<th></th></tr>";
        for (const EventSummary& e : listing.events) {
            const std::string link = e.name + "/";
            page += "<tr><td><a href=\"" + link + "\">" + e.name + "</a></td>";
            // front() and back() of an empty list are undefined, so an event without files gets a
            // row with blank cells and a count of 0.
            if (e.files.empty()) {
                page += "<td></td><td></td><td>0</td><td></td></tr>";
                continue;
            }
            page += "<td>" + ClockText(e.files.front().secondOfDay) + "</td><td>" +
                    ClockText(e.files.back().secondOfDay) + "</td><td>" +
                    std::to_string(e.files.size()) + "</td><td><a href=\"" + link +
                    "\"><img src=\"" + link + e.files.front().name +
                    "\" alt=\"first frame\" width=\"160\" height=\"120\" loading=\"lazy\"></a></td>"
                    "</tr>";
        }
        page += "</table>";
    }
    page += "<h2>Continuous recording</h2>";
    std::string hours;
    // The index is the hour of the day: files at index 7 give the row "07:00" with the link
    // "H07/". Hours without files get no row, and with none at all the page says so.
    for (std::size_t hour = 0; hour < listing.hours.size(); ++hour) {
        const auto& files = listing.hours[hour];
        if (files.empty()) {
            continue;
        }
        // Built by appending: GCC 12 warns falsely (-Wrestrict) on "literal" + string&&.
        std::string name = "H";
        name += Two(static_cast<int>(hour));
        hours += "<tr><td><a href=\"" + name + "/\">" + Two(static_cast<int>(hour)) +
                 ":00</a></td><td>" + ClockText(files.front().secondOfDay) + "</td><td>" +
                 ClockText(files.back().secondOfDay) + "</td><td>" + std::to_string(files.size()) +
                 "</td></tr>";
    }
    if (hours.empty()) {
        page += "<p>None.</p>";
    } else {
        page +=
            "<table id=\"hours\"><tr><th>Hour</th><th>First</th><th>Last</th><th>Files</th>"
            "</tr>" +
            hours + "</table>";
    }
    return page + std::string(kTail);
}

// Builds a page that plays the files as a slide show and lists them below. The prefix leads from
// the page's address to its files and goes before each name, in the picture, the script's list and
// the links alike. The files have to be in order of time, since the first and last give the span.
std::string FlipBookPage(std::string_view day, std::string_view title, std::string_view prefix,
                         const std::vector<FileEntry>& files) {
    std::string page = Head(DayText(day) + " " + std::string(title));
    page += "<p><a href=\"../\">" + DayText(day) + "</a></p><h1>" + HtmlEscaped(title) + "</h1>";
    // Has to come first: below, front() and back() need an entry, and the pace divides by the
    // number of files.
    if (files.empty()) {
        page += "<p>No frames.</p>";
        return page + std::string(kTail);
    }
    // The names carry seconds: the frames are spread evenly over the seconds they span.
    const std::int32_t span = files.back().secondOfDay - files.front().secondOfDay + 1;
    // Ten files from 14:02:05 to 14:02:09 span 5 seconds, as the first and the last second both
    // count, which gives 500 ms a frame. The limits bound the pace: 600 files within 10 seconds
    // would come to 16 ms and get 50, while 3 files over an hour get 2000 ms instead of 1200000.
    const auto pace =
        std::clamp<std::int64_t>(span * 1000 / static_cast<std::int64_t>(files.size()), 50, 2000);
    page += "<p>" + ClockText(files.front().secondOfDay) + " to " +
            ClockText(files.back().secondOfDay) + ", " + std::to_string(files.size()) +
            " frames</p>";
    page += "<img id=\"flip\" class=\"picture\" src=\"" + std::string(prefix) + files.front().name +
            "\" alt=\"frame\" width=\"640\" height=\"480\">";
    page += "<p><button id=\"play\" type=\"button\">Pause</button> <span id=\"position\">1 / " +
            std::to_string(files.size()) +
            "</span></p><input id=\"slider\" type=\"range\" min=\"0\""
            " max=\"" +
            std::to_string(files.size() - 1) + "\" value=\"0\" aria-label=\"frame\">";
    std::string list = "[";
    for (std::size_t i = 0; i < files.size(); ++i) {
        list += (i == 0 ? "" : ",") + JsonEscaped(std::string(prefix) + files[i].name);
    }
    list += "]";
    page += "<script id=\"frames\" type=\"application/json\">{\"pace\":" + std::to_string(pace) +
            ",\"files\":" + list + "}</script>";
    // Reads the data element above, so it has to come after it. The step (at + 1) % length returns
    // from the last frame to the first. Moving the slider stops the playing, or the timer would
    // pull the picture away from the chosen frame. With a single file playing starts as false, and
    // the call of label() at the end changes the button's "Pause" to "Play".
    page += R"(<script>
"use strict";
const book = JSON.parse(document.getElementById("frames").textContent);
const picture = document.getElementById("flip");
const slider = document.getElementById("slider");
const button = document.getElementById("play");
const position = document.getElementById("position");
let at = 0;
let playing = book.files.length > 1;
function show(k) {
  at = k;
  picture.src = book.files[k];
  slider.value = String(k);
  position.textContent = (k + 1) + " / " + book.files.length;
}
function label() { button.textContent = playing ? "Pause" : "Play"; }
button.addEventListener("click", () => { playing = !playing; label(); });
slider.addEventListener("input", () => { playing = false; label(); show(Number(slider.value)); });
setInterval(() => { if (playing) show((at + 1) % book.files.length); }, book.pace);
label();
</script>)";
    page += "<h2>Files</h2><ol id=\"files\">";
    for (const FileEntry& f : files) {
        page += "<li><a href=\"" + std::string(prefix) + f.name + "\">" + f.name + "</a></li>";
    }
    page += "</ol>";
    return page + std::string(kTail);
}

// The title is the number alone and the heading adds the text, as in "404 Not Found". The text is
// escaped because it may be an exception's message.
std::string ErrorPage(int status, std::string_view text) {
    return Head(std::to_string(status)) + "<h1>" + std::to_string(status) + " " +
           HtmlEscaped(text) + "</h1>" + std::string(kTail);
}

}  // namespace vardeno::web
