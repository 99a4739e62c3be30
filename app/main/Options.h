#pragma once
// The program's command line.

#include <QString>
#include <QStringList>
#include <optional>

namespace vardeno::program {

// What a headless run records from its start (--record), for that run only.
enum class RecordMode { Off, Continuous, Motion };

struct Options {
    QString configDir;                 // --config DIR: empty for the usual place
    QString source = "auto";           // --source SPEC
    bool sourceGiven = false;          // --source given: it wins over the settings' camera
    bool headless = false;             // --headless
    std::optional<int> durationMs;     // --duration SECONDS: close after this long
    std::optional<RecordMode> record;  // --record MODE: instead of the settings' record at launch
    bool listSources = false;          // --list-sources
    bool testUpload = false;           // --test-upload
    bool help = false;
    bool version = false;
    QString error;  // non-empty: the command line is wrong, this says why
};

// Reads the arguments (the program name first). Needs no application object.
Options ParseOptions(const QStringList& arguments);

// The --help text. Needs a QCoreApplication.
QString HelpText();

// Why the window cannot open here (no display), or empty when it can.
QString NoDisplayReason();

}  // namespace vardeno::program
