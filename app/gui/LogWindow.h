#pragma once
// "Show log...": a small read-only window with the program's last lines, following
// the new ones as they are written. Runs on the UI thread.

#include <QLabel>
#include <QPlainTextEdit>
#include <QWidget>

#include "ProgramLog.h"

namespace vardeno::gui {

class LogWindow : public QWidget {
    Q_OBJECT
  public:
    LogWindow(ProgramLog& log, QWidget* parent);

    QPlainTextEdit* text() const { return text_; }

  private:
    void add(const QString& line);

    QLabel* where_;
    QPlainTextEdit* text_;
};

}  // namespace vardeno::gui
