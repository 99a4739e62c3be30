#pragma once
// The camera choice of the tray menu and the picture's menu: the cameras found
// (listed again each time the menu opens), the first camera, the test pattern and
// any other source typed in a small dialog. Runs on the UI thread.

#include <QMenu>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vardeno::gui {

// One camera as the listing gives it.
struct CameraEntry {
    std::string name;
    std::string device;  // what --source takes; empty when the device has none
};

// What the menu needs of the program; every part may be left empty.
struct CameraChoice {
    std::function<std::vector<CameraEntry>()> list;  // probes the cameras now
    std::function<std::string()> current;            // the source in use, "" for the first camera
    // Grabs from the source from the next tick on; returns how messages name it.
    // Throws std::runtime_error with one printable line when it names nothing usable.
    std::function<std::string(const std::string& spec)> choose;
    // The "Other..." dialog: the text typed, nothing when cancelled.
    std::function<std::optional<std::string>(QWidget* parent)> askOther = AskOtherSource;

    static std::optional<std::string> AskOtherSource(QWidget* parent);
};

class CameraMenu : public QMenu {
    Q_OBJECT
  public:
    // `chosen` gets the source the user picked (the window switches and saves it).
    CameraMenu(const CameraChoice& choice, std::function<void(const std::string&)> chosen,
               QWidget* parent);

    // The entries for the cameras found now; aboutToShow runs it.
    void rebuild();

  private:
    void add(const QString& text, const std::string& spec, const std::string& current);

    const CameraChoice& choice_;
    std::function<void(const std::string&)> chosen_;
};

}  // namespace vardeno::gui
