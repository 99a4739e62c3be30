// The program entry: reads the command line, then opens the window or runs the
// recorder headless.

#include <QCoreApplication>
#include <exception>
#include <iostream>
#include <memory>

#include "Headless.h"
#include "LogOutput.h"
#include "Options.h"
#include "Program.h"
#include "StopSignals.h"
#include "TestUpload.h"
#include "util/Text.h"

#ifdef VARDENO_WITH_GUI
#include <QApplication>
#include <QTimer>

#include "AppTitle.h"
#include "ProgramLog.h"
#include "SingleInstance.h"
#include "UF_Main.h"
#include "capture/DeviceList.h"
#include "capture/SourceSpec.h"
#endif

namespace {

using vardeno::program::Options;

// Also when the program cannot start: no display, an unusable --source, another
// recorder on the same settings folder.
constexpr int kUsageError = 2;

QStringList Arguments(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    return arguments;
}

// The recorder's parts, or a one-line reason on the error stream.
std::unique_ptr<vardeno::program::Program> MakeProgram(const Options& options) {
    try {
        return std::make_unique<vardeno::program::Program>(options);
    } catch (const std::exception& e) {
        // GStreamer's messages and the source's name come from outside.
        std::cerr << "vardeno: " << vardeno::util::EscapeControls(e.what()) << std::endl;
        return nullptr;
    }
}

int RunHeadless(int argc, char** argv, const Options& options) {
    // A log reader that goes away must not end the recording.
    vardeno::program::KeepRunningOnBrokenPipe();
    QCoreApplication app(argc, argv);
    const auto program = MakeProgram(options);
    if (!program) {
        return kUsageError;
    }
    constexpr int kOutput = 1;  // the descriptors of standard output and error
    constexpr int kErrors = 2;
    vardeno::program::LogOutput log(kOutput, kErrors,
                                    vardeno::program::LogOutput::JournalFromEnvironment(kErrors));
    vardeno::program::HeadlessRunner runner(program->session(), program->texts(), log);
    return runner.run(options.durationMs, options.record);
}

#ifdef VARDENO_WITH_GUI
// The menus' camera choice over the program's source.
vardeno::gui::CameraChoice CamerasOf(vardeno::program::Program& program) {
    return {.list =
                [] {
                    std::vector<vardeno::gui::CameraEntry> entries;
                    for (const auto& camera : vardeno::capture::ListCameras()) {
                        entries.push_back({camera.name, camera.devicePath});
                    }
                    return entries;
                },
            .current = [&program] { return program.sourceSpec(); },
            .choose =
                [&program](const std::string& spec) {
                    program.switchSource(spec);
                    return vardeno::capture::ParseSourceSpec(spec).displayName();
                }};
}

int RunWindow(int argc, char** argv, const Options& options) {
    QApplication app(argc, argv);
    // The window hides to the notification area; closing it ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    std::unique_ptr<vardeno::program::Program> made;
    try {
        made = std::make_unique<vardeno::program::Program>(options);
    } catch (const vardeno::program::FolderInUse& e) {
        // A second start from the desktop's menu: the running window comes to the front.
        if (vardeno::gui::SingleInstance::RaiseRunning(QString::fromStdString(e.appDir()))) {
            std::cerr << "vardeno: the recorder on " << e.appDir()
                      << " already runs: its window is brought to the front" << std::endl;
            return 0;
        }
        throw;
    }
    vardeno::program::Program& program = *made;
    vardeno::gui::TF_Main F_Main(
        {.session = program.session(),
         .texts = program.texts(),
         .title = QString::fromStdString(vardeno::gui::AppTitle(argc > 0 ? argv[0] : "vardeno")),
         .camera = CamerasOf(program),
         .logSink = vardeno::gui::ProgramLog::SinkHere()});
    const vardeno::gui::SingleInstance single(
        QString::fromStdString(program.appDir()), [&F_Main] { F_Main.bringToFront(); }, nullptr);
    if (!single.error().isEmpty()) {
        F_Main.log().line(vardeno::app::LogLevel::Warning, "window",
                          "a second start cannot bring this window to the front: " +
                              single.error().toStdString());
    }
    QObject::connect(&F_Main, &vardeno::gui::TF_Main::closed, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    if (options.durationMs) {
        QTimer::singleShot(*options.durationMs, &F_Main, [&F_Main] { F_Main.close(); });
    }
    // Ctrl-C in the terminal or a plain kill closes the window, settings saved.
    vardeno::program::StopSignals stopSignals;
    QObject::connect(&stopSignals, &vardeno::program::StopSignals::stopRequested, &F_Main,
                     [&F_Main] { F_Main.close(); });
    F_Main.show();
    return QApplication::exec();
}
#endif

// The window, or why it cannot open here.
int RunFrontEnd(int argc, char** argv, const Options& options) {
#ifdef VARDENO_WITH_GUI
    const QString reason = vardeno::program::NoDisplayReason();
    if (!reason.isEmpty()) {
        std::cerr << "vardeno: " << vardeno::util::EscapeControls(reason.toStdString())
                  << std::endl;
        return kUsageError;
    }
    return RunWindow(argc, argv, options);
#else
    (void)argc;
    (void)argv;
    (void)options;
    std::cerr << "vardeno: this build has no window; use --headless to record without one"
              << std::endl;
    return kUsageError;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = vardeno::program::ParseOptions(Arguments(argc, argv));
    if (!options.error.isEmpty()) {
        std::cerr << "vardeno: " << vardeno::util::EscapeControls(options.error.toStdString())
                  << " (see vardeno --help)" << std::endl;
        return kUsageError;
    }
    if (options.help || options.version) {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationVersion(QStringLiteral(VARDENO_VERSION));
        if (options.help) {
            std::cout << vardeno::program::HelpText().toStdString();
        } else {
            std::cout << "vardeno " << VARDENO_VERSION << std::endl;
        }
        return 0;
    }
    try {
        if (options.testUpload) {
            return vardeno::program::TestUploads(options, std::cout);
        }
        if (options.listSources) {
            std::cout << vardeno::program::SourcesListing();
            return 0;
        }
        return options.headless ? RunHeadless(argc, argv, options)
                                : RunFrontEnd(argc, argv, options);
    } catch (const vardeno::program::FolderInUse& e) {
        std::cerr << "vardeno: " << vardeno::util::EscapeControls(e.what()) << std::endl;
        return kUsageError;
    } catch (const std::exception& e) {
        std::cerr << "vardeno: " << vardeno::util::EscapeControls(e.what()) << std::endl;
        return 1;
    }
}
