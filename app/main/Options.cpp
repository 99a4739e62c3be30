/*
 * Turns the command line into an Options value and checks each value before the program acts on
 * it. ParseOptions stops at the first problem and returns it as a sentence in options.error; it
 * neither prints nor exits, which is left to the caller. Parser holds the option definitions, so
 * that parsing and the help text work from the same list. NoDisplayReason stands apart and looks
 * only at the environment, to tell whether a window could be opened.
 */
#include "Options.h"

#include <QCommandLineParser>
#include <cmath>

namespace vardeno::program {
namespace {

// The options are members because isSet() and value() are asked with the option object itself. A
// new option needs a member here, an entry in addOptions() and its reading in ParseOptions().
struct Parser {
    QCommandLineParser parser;
    QCommandLineOption config{QStringLiteral("config"),
                              QStringLiteral("Keep the settings file datas.ini in DIR."),
                              QStringLiteral("DIR")};
    // The last argument is the default, so value() gives "auto" when the option is absent;
    // ParseOptions uses isSet() to tell that from an "auto" the user typed.
    QCommandLineOption source{
        QStringLiteral("source"),
        QStringLiteral("Frame source: auto (first camera, the default), test (a moving test "
                       "pattern), a device path, a video file, an rtsp:// or http:// address, "
                       "or gst:PIPELINE."),
        QStringLiteral("SPEC"), QStringLiteral("auto")};
    QCommandLineOption headless{
        QStringLiteral("headless"),
        QStringLiteral("Record without a window until SIGINT, SIGTERM or SIGHUP.")};
    QCommandLineOption duration{QStringLiteral("duration"),
                                QStringLiteral("Close (settings saved) after SECONDS."),
                                QStringLiteral("SECONDS")};
    QCommandLineOption record{
        QStringLiteral("record"),
        QStringLiteral("With --headless: record off, continuous or motion from the start, "
                       "for this run only (the settings file keeps its record at launch)."),
        QStringLiteral("MODE")};
    QCommandLineOption listSources{
        QStringLiteral("list-sources"),
        QStringLiteral("List the cameras found (device path, name, formats and sizes), one per "
                       "line, and exit.")};
    QCommandLineOption testUpload{
        QStringLiteral("test-upload"),
        QStringLiteral("Try each upload target that is on (log in, write a small file or "
                       "object), print one line per target, and exit: 0 when all passed.")};
    // An ordinary option instead of Qt's built-in help: it only sets a flag in Options.
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Show this help and exit.")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Show the version and exit.")};

    Parser() {
        parser.setApplicationDescription(
            QStringLiteral("Vardeno records a camera's picture as JPEG files, continuously or "
                           "while motion is seen, and uploads them to an FTP server."));
        // With this mode "-headless" is read as "--headless", not as the short options -h, -e, -a
        // and so on.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addOptions(
            {config, source, headless, duration, record, listSources, testUpload, help, version});
    }
};

// The parser's failure in the program's own words: "unknown option '--bogus'", "missing
// value after '--source'" (Qt says "Unknown option 'bogus'.").
QString ParseError(const QCommandLineParser& parser) {
    // Only the first unknown name is reported. Qt gives it without dashes, so they are put back by
    // length: "x" becomes "-x" and "bogus" becomes "--bogus".
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
        const QString& name = unknown.constFirst();
        return QStringLiteral("unknown option '%1%2'")
            .arg(name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), name);
    }
    QString text = parser.errorText();
    if (text.endsWith(QLatin1Char('.'))) {
        text.chop(1);
    }
    if (!text.isEmpty()) {
        text[0] = text[0].toLower();
    }
    return text;
}

}  // namespace

// `arguments` starts with the program's name, as parse() expects. After an error the fields not
// yet read keep their initial values: "--help --record fast" returns both help and an error, while
// "--help --bogus" returns the error alone.
Options ParseOptions(const QStringList& arguments) {
    Parser p;
    Options options;
    if (!p.parser.parse(arguments)) {
        options.error = ParseError(p.parser);
        return options;
    }
    // No option takes more than one value, so in "--duration 5 10" the 10 ends up here and is
    // refused.
    if (!p.parser.positionalArguments().isEmpty()) {
        options.error = QStringLiteral("unexpected argument '%1'")
                            .arg(p.parser.positionalArguments().constFirst());
        return options;
    }
    options.help = p.parser.isSet(p.help);
    options.version = p.parser.isSet(p.version);
    options.headless = p.parser.isSet(p.headless);
    options.listSources = p.parser.isSet(p.listSources);
    options.testUpload = p.parser.isSet(p.testUpload);
    options.configDir = p.parser.value(p.config);
    // An empty folder is an error only when the option was given, as in `--config ""`; without the
    // option configDir is simply empty.
    if (p.parser.isSet(p.config) && options.configDir.isEmpty()) {
        options.error = QStringLiteral("--config needs a folder");
        return options;
    }
    options.source = p.parser.value(p.source);
    options.sourceGiven = p.parser.isSet(p.source);
    // Trimmed for the check only: a source of blanks is refused, but any other keeps its spaces.
    if (options.source.trimmed().isEmpty()) {
        options.error = QStringLiteral(
            "--source needs a source (auto, test, a device, a file, "
            "an address or gst:PIPELINE)");
        return options;
    }
    if (p.parser.isSet(p.duration)) {
        bool ok = false;
        const QString text = p.parser.value(p.duration);
        const double seconds = text.toDouble(&ok);
        // Bounded so the milliseconds fit the timer's int.
        if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > 2'000'000) {
            options.error =
                QStringLiteral("bad value '%1' for --duration: give a number of seconds above 0")
                    .arg(text);
            return options;
        }
        // The upper bound gives 2,000,000,000 ms, below the int limit of 2,147,483,647. A tiny
        // value such as 0.0002 s rounds to 0 ms and is raised to 1, so a duration that was given
        // is at least one millisecond.
        options.durationMs = std::max(1, static_cast<int>(std::lround(seconds * 1000)));
    }
    if (p.parser.isSet(p.record)) {
        const QString mode = p.parser.value(p.record);
        // The match is exact, case included: "Motion" is refused.
        if (mode == QLatin1String("off")) {
            options.record = RecordMode::Off;
        } else if (mode == QLatin1String("continuous")) {
            options.record = RecordMode::Continuous;
        } else if (mode == QLatin1String("motion")) {
            options.record = RecordMode::Motion;
        } else {
            options.error =
                QStringLiteral("bad value '%1' for --record: give off, continuous or motion")
                    .arg(mode);
            return options;
        }
        // Tested after the mode, so a bad mode is reported first even without --headless.
        if (!options.headless) {
            options.error = QStringLiteral("--record is for --headless runs");
            return options;
        }
    }
    return options;
}

QString HelpText() {
    return Parser().parser.helpText();
}

// An empty result means that nothing here speaks against a window. A platform of "offscreen"
// returns at once, while none, "xcb" or "wayland" needs one of the two display variables. A
// variable that is set but empty counts as not set.
QString NoDisplayReason() {
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith(QLatin1String("xcb")) &&
        !platform.startsWith(QLatin1String("wayland"))) {
        return {};  // offscreen, vnc, eglfs...: no display server needed
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        return QStringLiteral(
            "no display to open the window on (neither DISPLAY nor "
            "WAYLAND_DISPLAY is set); use --headless to record without a "
            "window");
    }
    return {};
}

}  // namespace vardeno::program
