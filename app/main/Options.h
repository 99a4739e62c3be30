#pragma once
// The program's command line.

#include <QString>
#include <QStringList>
#include <optional>

namespace vardeno::program {

struct Options {
    QString configDir;              // --config DIR: empty for the usual place
    QString source = "auto";        // --source SPEC
    bool headless = false;          // --headless
    std::optional<int> durationMs;  // --duration SECONDS: close after this long
    bool listSources = false;       // --list-sources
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
