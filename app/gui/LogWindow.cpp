/*
 * Shows the lines the log remembers, then appends each new one it signals. The constructor copies
 * the history before it connects; both happen in one go on the UI thread, where the log also runs,
 * so no line is lost or shown twice in between. The text widget drops its oldest lines at the same
 * limit as the log's own memory.
 */
#include "LogWindow.h"

#include <QFontDatabase>
#include <QScrollBar>
#include <QVBoxLayout>

namespace vardeno::gui {

LogWindow::LogWindow(ProgramLog& log, QWidget* parent)
    : QWidget(parent, Qt::Window),
      where_(new QLabel(tr("The program's log is kept %1.").arg(log.whereText()), this)),
      text_(new QPlainTextEdit(this)) {
    setObjectName(QStringLiteral("LogWindow"));
    setWindowTitle(tr("Vardeno log"));
    where_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    where_->setWordWrap(true);
    text_->setObjectName(QStringLiteral("LogText"));
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text_->setMaximumBlockCount(ProgramLog::kShownLines);
    text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(where_);
    layout->addWidget(text_);
    resize(720, 360);
    text_->setPlainText(log.recent().join(QLatin1Char('\n')));
    text_->verticalScrollBar()->setValue(text_->verticalScrollBar()->maximum());
    connect(&log, &ProgramLog::lineAdded, this, &LogWindow::add);
}

void LogWindow::add(const QString& line) {
    // The position has to be compared before the append, which moves the maximum.
    QScrollBar* bar = text_->verticalScrollBar();
    // Follows the new lines unless the reader scrolled up to read an older one.
    const bool atEnd = bar->value() == bar->maximum();
    text_->appendPlainText(line);
    if (atEnd) {
        bar->setValue(bar->maximum());
    }
}

}  // namespace vardeno::gui
