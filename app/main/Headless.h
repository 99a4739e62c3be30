#pragma once
// The recorder without a window: the same creation, activation, tick, upload
// worker and close sequence, driven by a QCoreApplication loop. One timestamped
// line per file written, FTP status text and recorder status text goes to the
// output; errors go to the error stream.

#include <QObject>
#include <QTimer>
#include <iosfwd>
#include <optional>
#include <string>

#include "StopSignals.h"
#include "TextPost.h"
#include "app/Session.h"
#include "settings/Controls.h"

namespace vardeno::program {

class HeadlessRunner : public QObject {
    Q_OBJECT
  public:
    HeadlessRunner(app::Session& session, TextPost& texts, std::ostream& out, std::ostream& err);
    ~HeadlessRunner() override;

    // Creation and activation; starts the tick. Then SIGINT, SIGTERM or the duration
    // ends the loop.
    void start(std::optional<int> durationMs);
    // The close sequence; the exit code (0 when it went through).
    int finish();
    // Runs start, the loop and finish.
    int run(std::optional<int> durationMs);

  private:
    void tick();
    void line(const std::string& kind, const std::string& text);
    void backlogLine();

    app::Session& session_;
    TextPost& texts_;
    std::ostream& out_;
    std::ostream& err_;
    settings::Controls controls_;
    QTimer tick_;
    QTimer duration_;
    QTimer backlog_;
    StopSignals* signals_ = nullptr;
};

}  // namespace vardeno::program
