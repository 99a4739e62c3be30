#include "ProgramLog.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include "util/Files.h"
#include "util/Text.h"

namespace vardeno::gui {

ProgramLog::ProgramLog(QString path) : path_(std::move(path)) {}

QString ProgramLog::DefaultPath() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || QDir::isRelativePath(state)) {
        state = QDir::homePath() + QStringLiteral("/.local/state");
    }
    return state + QStringLiteral("/vardeno/vardeno.log");
}

void ProgramLog::line(std::string_view kind, std::string_view text) {
    const QDateTime now = QDateTime::currentDateTime();
    const QString stamp = now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs);
    const std::string whole = stamp.toStdString() + " " + std::string(kind) + " " +
                              util::EscapeControls(std::string(text)) + "\n";
    const std::string path = path_.toStdString();
    std::string failure;
    // Opened for each line: the lines are few, and a log moved aside is begun again.
    if (const std::error_code error =
            util::MakeFolders(QFileInfo(path_).absolutePath().toStdString())) {
        failure = "cannot write " + path + ": " + error.message();
    } else {
        try {
            util::AppendToFile(path, std::as_bytes(std::span(whole)));
            return;
        } catch (const std::runtime_error& e) {
            failure = e.what();
        }
    }
    if (!failureSaid_) {
        failureSaid_ = true;
        std::fprintf(stderr, "vardeno: %s; the log's lines go here\n",
                     util::EscapeControls(failure).c_str());
    }
    std::fputs(whole.c_str(), stderr);
}

}  // namespace vardeno::gui
