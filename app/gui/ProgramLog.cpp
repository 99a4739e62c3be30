#include "ProgramLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <string>
#include <utility>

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
    // Opened for each line: the lines are few, and a log moved aside is begun again.
    QFile file(path_);
    const bool written = QDir().mkpath(QFileInfo(path_).absolutePath()) &&
                         file.open(QIODevice::WriteOnly | QIODevice::Append) &&
                         file.write(whole.data(), static_cast<qint64>(whole.size())) ==
                             static_cast<qint64>(whole.size()) &&
                         file.flush();
    if (written) {
        return;
    }
    if (!failureSaid_) {
        failureSaid_ = true;
        std::fprintf(stderr, "vardeno: cannot write the log %s: %s\n",
                     util::EscapeControls(path_.toStdString()).c_str(),
                     file.errorString().toStdString().c_str());
    }
    std::fputs(whole.c_str(), stderr);
}

}  // namespace vardeno::gui
