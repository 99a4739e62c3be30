// The program entry: reads the command line, then opens the window or runs the
// recorder headless.

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>
#include <exception>
#include <iostream>
#include <memory>

#include "AppTitle.h"
#include "Headless.h"
#include "Options.h"
#include "Program.h"
#include "StopSignals.h"
#include "UF_Main.h"

#ifndef VARDENO_VERSION
// Stands in when the build defines no version. It must stay a string literal, since QStringLiteral
// and the version line both paste it in.
#define VARDENO_VERSION "0"
#endif

namespace {

using vardeno::gui::Options;

// The exit code for a bad command line, a missing display, or a headless start whose parts could
// not be built; an exception that reaches main gives 1 instead.
constexpr int kUsageError = 2;

QStringList Arguments(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    return arguments;
}

// The recorder's parts, or a one-line reason on the error stream.
std::unique_ptr<vardeno::gui::Program> MakeProgram(const Options& options) {
    // Caught here rather than in main so that a headless start that fails exits with 2, while a
    // failure during the run exits with 1. RunWindow builds its Program without this, so there the
    // same failure gives 1.
    try {
        return std::make_unique<vardeno::gui::Program>(options);
    } catch (const std::exception& e) {
        std::cerr << "vardeno: " << e.what() << std::endl;
        return nullptr;
    }
}

int RunHeadless(int argc, char** argv, const Options& options) {
    // Declared first so that it is destroyed last, after the runner and the program.
    QCoreApplication app(argc, argv);
    const auto program = MakeProgram(options);
    if (!program) {
        return kUsageError;
    }
    vardeno::gui::HeadlessRunner runner(program->recorder(), program->upload(), program->texts(),
                                        program->appDir(), std::cout, std::cerr);
    return runner.run(options.durationMs);
}

int RunWindow(int argc, char** argv, const Options& options) {
    QApplication app(argc, argv);
    // The window hides to the notification area; closing it ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    vardeno::gui::Program program(options);
    vardeno::gui::TF_Main F_Main(
        {.recorder = program.recorder(),
         .upload = program.upload(),
         .texts = program.texts(),
         .App_Dir = program.appDir(),
         .title = QString::fromStdString(vardeno::gui::AppTitle(argc > 0 ? argv[0] : "vardeno"))});
    // Queued, so quit runs from the event loop after the window's own close handling has returned.
    QObject::connect(&F_Main, &vardeno::gui::TF_Main::closed, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    // Tests whether a duration was given, not its value. The timer closes the window just as the
    // user would, and with F_Main as its context it cannot fire once the window is gone.
    if (options.durationMs) {
        QTimer::singleShot(*options.durationMs, &F_Main, [&F_Main] { F_Main.close(); });
    }
    // Ctrl-C in the terminal or a plain kill closes the window, settings saved.
    vardeno::gui::StopSignals stopSignals;
    QObject::connect(&stopSignals, &vardeno::gui::StopSignals::stopRequested, &F_Main,
                     [&F_Main] { F_Main.close(); });
    F_Main.show();
    return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = vardeno::gui::ParseOptions(Arguments(argc, argv));
    if (!options.error.isEmpty()) {
        std::cerr << "vardeno: " << options.error.toStdString() << " (see vardeno --help)"
                  << std::endl;
        return kUsageError;
    }
    // Handled before the display check, so both work on a machine without a screen. With both
    // options given, help wins.
    if (options.help || options.version) {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationVersion(QStringLiteral(VARDENO_VERSION));
        if (options.help) {
            std::cout << vardeno::gui::HelpText().toStdString();
        } else {
            std::cout << "vardeno " << VARDENO_VERSION << std::endl;
        }
        return 0;
    }
    // Asked before RunWindow because QApplication ends the process itself when it cannot reach a
    // display, and the catch below would never see that.
    if (!options.headless) {
        const QString reason = vardeno::gui::NoDisplayReason();
        if (!reason.isEmpty()) {
            std::cerr << "vardeno: " << reason.toStdString() << std::endl;
            return kUsageError;
        }
    }
    try {
        return options.headless ? RunHeadless(argc, argv, options) : RunWindow(argc, argv, options);
    } catch (const std::exception& e) {
        std::cerr << "vardeno: " << e.what() << std::endl;
        return 1;
    }
}
