#pragma once
// The small widgets the main window is made of: gradient panels, coloured
// lights, labels that elide instead of clipping, the preview image, the folder
// edit with its browse button, the status bar, and the Enter-as-Tab key filter.

#include <QColor>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "frame/Frame.h"

namespace vardeno::gui {

// A packed 0x00BBGGRR colour as a QColor.
QColor PackedColour(std::uint32_t bbggrr);

// A panel filled with a linear gradient from `from` to `to`.
class GradientPanel : public QFrame {
    Q_OBJECT
  public:
    enum class Direction { Diagonal, Horizontal, Vertical };
    GradientPanel(QColor from, QColor to, Direction direction, QWidget* parent);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor from_;
    QColor to_;
    Direction direction_;
};

// A label whose background is one packed colour: the REC and detection lights,
// the title strips. The caption switches between black and white to stay legible.
class ColourPanel : public QLabel {
    Q_OBJECT
  public:
    ColourPanel(const QString& text, std::uint32_t bbggrr, QWidget* parent);
    void setColour(std::uint32_t bbggrr);
    std::uint32_t colour() const { return colour_; }

  private:
    void applyPalette();
    std::uint32_t colour_;
};

// A label of fixed size that shows "..." at the end instead of cutting a long
// text off; text() keeps the whole text and the tool tip shows it.
class FixedLabel : public QLabel {
    Q_OBJECT
  public:
    FixedLabel(const QString& text, QWidget* parent);
    void setFixedText(const QString& text);
    // A placeholder (a row of stars) is cut where the label ends, without an ellipsis:
    // it says nothing that could be missed.
    void setFillerText(const QString& text);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool filler_ = false;
};

// The live preview: the current frame stretched to the widget, shown over the
// frame's own pixels (no copy). Says so when there is no camera, and shows the
// recorder's status text along its bottom edge while there is one.
class PreviewImage : public QWidget {
    Q_OBJECT
  public:
    // Under "no camera": where a camera is chosen.
    static constexpr const char* kChooseCameraHint =
        "Right-click here, or use the notification-area menu, and choose a camera";
    explicit PreviewImage(QWidget* parent);
    void setFrame(const frame::Frame& frame);
    void setStatusText(const QString& text);
    const frame::Frame& frame() const { return frame_; }
    const QImage& image() const { return image_; }
    QString statusText() const { return status_; }
    bool showsNoCamera() const { return frame_.empty() && !status_.isEmpty(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    frame::Frame frame_;  // keeps the pixels image_ points into alive
    QImage image_;
    // The frame stretched to the widget. Format_RGBX8888 wants 255 in the fourth
    // byte, the frames hold 0 there: drawn straight onto a backing store with
    // alpha, the picture would come out transparent. An RGB32 target ignores it.
    QImage scaled_;
    bool scaledStale_ = true;
    QString status_;
};

// A folder path edit with a browse button that opens the folder chooser at the
// folder in the edit; a folder chosen there replaces the text.
class FolderEdit : public QWidget {
    Q_OBJECT
  public:
    using Chooser = std::function<QString(QWidget* parent, const QString& start)>;
    explicit FolderEdit(QWidget* parent);
    QString text() const { return edit_->text(); }
    void setText(const QString& text) { edit_->setText(text); }
    QLineEdit* lineEdit() const { return edit_; }
    QToolButton* button() const { return button_; }
    // Tests replace the system's chooser.
    void setChooser(Chooser chooser) { chooser_ = std::move(chooser); }
    // Places the edit and the button for the present size (resize events wait for a show).
    void layoutParts();

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void browse();
    QLineEdit* edit_;
    QToolButton* button_;
    Chooser chooser_;
};

// A white bar of four sunken panels, 3 pixels apart; the last takes the rest.
class StatusBar : public QFrame {
    Q_OBJECT
  public:
    StatusBar(std::array<int, 3> widths, QWidget* parent);
    FixedLabel* panel(int index) const { return panels_.at(static_cast<std::size_t>(index)); }
    // Places the panels for the bar's present size (resize events wait for a show).
    void layoutPanels();

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    std::array<int, 3> widths_;
    std::array<FixedLabel*, 4> panels_{};
};

// Makes Enter and Return move the focus on like Tab, and reports focus leaving.
class EditKeys : public QObject {
    Q_OBJECT
  public:
    explicit EditKeys(QObject* parent) : QObject(parent) {}
    // `onExit` runs whenever focus leaves the edit (may be empty).
    void watch(QLineEdit* edit, std::function<void()> onExit = {});

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::vector<std::pair<QObject*, std::function<void()>>> exits_;
};

}  // namespace vardeno::gui
