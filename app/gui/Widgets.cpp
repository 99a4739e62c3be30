/*
 * Paints and lays out the custom widgets of the window. Setters store the new state and ask Qt for
 * a repaint, and the paint handlers then draw from that state. The preview wraps a frame's pixels
 * without copying them and stretches them into a cached image at paint time. The folder edit and
 * the status bar place their children by hand from the current size, so their layout functions
 * must run again after a size change. The key filter works on line edits owned elsewhere: it turns
 * a plain Return into Tab and calls back when focus leaves.
 */
#include "Widgets.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>

namespace vardeno::gui {

// Red sits in the lowest byte, so 0x00FF8000 gives red 0, green 128, blue 255. The top byte is
// ignored.
QColor PackedColour(std::uint32_t bbggrr) {
    return QColor(static_cast<int>(bbggrr & 0xFFu), static_cast<int>((bbggrr >> 8) & 0xFFu),
                  static_cast<int>((bbggrr >> 16) & 0xFFu));
}

GradientPanel::GradientPanel(QColor from, QColor to, Direction direction, QWidget* parent)
    : QFrame(parent), from_(from), to_(to), direction_(direction) {}

void GradientPanel::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRectF r = rect();
    QPointF end = r.bottomRight();
    if (direction_ == Direction::Horizontal) {
        end = r.topRight();
    } else if (direction_ == Direction::Vertical) {
        end = r.bottomLeft();
    }
    QLinearGradient gradient(r.topLeft(), end);
    gradient.setColorAt(0, from_);
    gradient.setColorAt(1, to_);
    painter.fillRect(r, gradient);
    // The base class opens its own painter on this widget, and Qt allows one at a time, so this
    // one must end first. The frame then lands on top of the gradient.
    painter.end();
    QFrame::paintEvent(event);
}

ColourPanel::ColourPanel(const QString& text, std::uint32_t bbggrr, QWidget* parent)
    : QLabel(text, parent), colour_(bbggrr) {
    setAutoFillBackground(true);
    setAlignment(Qt::AlignCenter);
    applyPalette();
}

void ColourPanel::setColour(std::uint32_t bbggrr) {
    if (bbggrr == colour_) {
        return;
    }
    colour_ = bbggrr;
    applyPalette();
}

void ColourPanel::applyPalette() {
    const QColor background = PackedColour(colour_);
    QPalette p = palette();
    p.setColor(QPalette::Window, background);
    // Lightness is the mean of the largest and smallest channel: pure red gives about 127 and
    // white text, a grey of 192 gives black text.
    p.setColor(QPalette::WindowText, background.lightness() > 140 ? Qt::black : Qt::white);
    setPalette(p);
}

FixedLabel::FixedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setFixedText(text);
}

void FixedLabel::setFillerText(const QString& text) {
    filler_ = true;
    setText(text);
    setToolTip(QString());
}

// The tool tip is decided from the width at the time of this call, whereas painting elides for the
// width it finds, so give the label its size before its text.
void FixedLabel::setFixedText(const QString& text) {
    filler_ = false;
    setText(text);
    const bool elided =
        fontMetrics().horizontalAdvance(text) > contentsRect().width() - indent() - margin();
    setToolTip(elided ? text : QString());
}

void FixedLabel::paintEvent(QPaintEvent* event) {
    // Calls QFrame and bypasses QLabel, which would draw the unshortened text underneath.
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QRect r = contentsRect().adjusted(margin() + indent(), margin(), -margin(), -margin());
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    painter.drawText(
        r, static_cast<int>(alignment()),
        filler_ ? text() : fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
}

PreviewImage::PreviewImage(QWidget* parent) : QWidget(parent) {
    // Tells Qt not to clear the widget first, so paintEvent must cover the whole area in both of
    // its branches.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PreviewImage::setFrame(const frame::Frame& frame) {
    if (frame.sharesPixelsWith(frame_) && frame.width() == frame_.width()) {
        return;  // the same grab again: nothing new to show
    }
    // The frame has to be kept along with the image, because the QImage below only points into its
    // pixels and does not own them.
    frame_ = frame;
    if (frame_.empty()) {
        image_ = QImage();
    } else {
        // The pixels are R, G, B, X bytes in memory: Qt's RGBX8888, shown in place.
        image_ = QImage(reinterpret_cast<const uchar*>(frame_.pixels().data()), frame_.width(),
                        frame_.height(), frame_.width() * 4, QImage::Format_RGBX8888);
    }
    // The stretching waits for the next paint, so several frames arriving before it cost one
    // scaling.
    scaledStale_ = true;
    update();
}

void PreviewImage::setStatusText(const QString& text) {
    if (text == status_) {
        return;
    }
    status_ = text;
    update();
}

void PreviewImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (image_.isNull()) {
        painter.fillRect(rect(), palette().color(QPalette::Window));
    } else {
        if (scaled_.size() != size()) {
            // A new QImage holds undefined pixels, so it has to be marked stale and filled before
            // it is drawn.
            scaled_ = QImage(size(), QImage::Format_RGB32);
            scaledStale_ = true;
        }
        if (scaledStale_) {
            QPainter stretch(&scaled_);
            stretch.drawImage(scaled_.rect(), image_);
            scaledStale_ = false;
        }
        painter.drawImage(0, 0, scaled_);
    }
    if (showsNoCamera()) {
        painter.setPen(Qt::darkGray);
        QFont big = font();
        big.setPointSizeF(big.pointSizeF() * 1.5);
        big.setBold(true);
        painter.setFont(big);
        // Taking 60 pixels off the bottom raises the centred text by 30, leaving room for the
        // hint, which is centred 5 pixels above the middle.
        painter.drawText(rect().adjusted(0, 0, 0, -60), Qt::AlignCenter, tr("no camera"));
        painter.setFont(font());
        painter.drawText(rect().adjusted(8, 0, -8, -10), Qt::AlignCenter | Qt::TextWordWrap,
                         QString::fromLatin1(kChooseCameraHint));
    }
    if (!status_.isEmpty()) {
        // Room for two lines plus padding: a font height of 15 gives a strip of 36 pixels.
        const int h = fontMetrics().height() * 2 + 6;
        const QRect strip(0, height() - h, width(), h);
        painter.fillRect(strip, QColor(0, 0, 0, 170));
        painter.setPen(Qt::white);
        painter.drawText(strip.adjusted(4, 2, -4, -2),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, status_);
    }
}

FolderEdit::FolderEdit(QWidget* parent)
    : QWidget(parent), edit_(new QLineEdit(this)), button_(new QToolButton(this)) {
    button_->setText(QStringLiteral("..."));
    button_->setToolTip(tr("Choose the destination folder"));
    button_->setFocusPolicy(Qt::TabFocus);
    setFocusProxy(edit_);
    chooser_ = [](QWidget* owner, const QString& start) {
        return QFileDialog::getExistingDirectory(owner, tr("Destination folder"), start);
    };
    connect(button_, &QToolButton::clicked, this, &FolderEdit::browse);
}

void FolderEdit::resizeEvent(QResizeEvent* event) {
    layoutParts();
    QWidget::resizeEvent(event);
}

void FolderEdit::layoutParts() {
    constexpr int kButtonWidth = 18;
    edit_->setGeometry(0, 0, width() - kButtonWidth, height());
    button_->setGeometry(width() - kButtonWidth, 0, kButtonWidth, height());
}

void FolderEdit::browse() {
    const QString chosen = chooser_(this, edit_->text());
    // An empty result means the chooser was cancelled, and the present path stays.
    if (!chosen.isEmpty()) {
        edit_->setText(QDir::toNativeSeparators(chosen));
    }
}

StatusBar::StatusBar(std::array<int, 3> widths, QWidget* parent) : QFrame(parent), widths_(widths) {
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    for (std::size_t i = 0; i < panels_.size(); ++i) {
        auto* panel = new FixedLabel(QString(), this);
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        panel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        panel->setObjectName(QStringLiteral("STB_Main_Panel%1").arg(i));
        panels_[i] = panel;
    }
}

void StatusBar::resizeEvent(QResizeEvent* event) {
    layoutPanels();
    QFrame::resizeEvent(event);
}

// With widths 100, 80 and 60 the panels start at 0, 103 and 186, and the fourth at 249; in a bar
// 400 wide it gets 151. A bar too narrow gives it width 0, not a negative one.
void StatusBar::layoutPanels() {
    constexpr int kGap = 3;
    int x = 0;
    const int h = height();
    for (std::size_t i = 0; i < widths_.size(); ++i) {
        panels_[i]->setGeometry(x, 0, widths_[i], h);
        x += widths_[i] + kGap;
    }
    panels_[3]->setGeometry(x, 0, std::max(0, width() - x), h);
}

void EditKeys::watch(QLineEdit* edit, std::function<void()> onExit) {
    edit->installEventFilter(this);
    // Calling an empty std::function throws, so only real callbacks are stored.
    if (onExit) {
        exits_.emplace_back(edit, std::move(onExit));
    }
}

bool EditKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            key->modifiers() == Qt::NoModifier) {
            QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
            // The Tab passes through this filter again, matches neither branch and reaches the
            // edit, which moves the focus. Returning true keeps the original key from the edit, so
            // its returnPressed signal is not emitted.
            QCoreApplication::sendEvent(watched, &tab);
            return true;
        }
    } else if (event->type() == QEvent::FocusOut) {
        // Callbacks run before the edit handles the event itself, and also when the whole window
        // loses focus. They must not register further callbacks through watch(), which could
        // reallocate the list during this loop.
        for (auto& [edit, onExit] : exits_) {
            if (edit == watched) {
                onExit();
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace vardeno::gui
