/*
 * Fills a menu from the callbacks of a CameraChoice and hands the picked source string to
 * `chosen`. The entries are thrown away and built anew at each opening, so the check marks follow
 * the source in use at that moment and not earlier clicks. The CameraChoice is held by reference
 * and has to outlive the menu. An empty source string stands for the first camera.
 */
#include "CameraMenu.h"

#include <QInputDialog>
#include <algorithm>
#include <exception>
#include <utility>

namespace vardeno::gui {

std::optional<std::string> CameraChoice::AskOtherSource(QWidget* parent) {
    bool ok = false;
    const QString text = QInputDialog::getText(
        parent, QObject::tr("Other camera"),
        QObject::tr("A video file, an rtsp:// or http:// address, a device path or gst:PIPELINE:"),
        QLineEdit::Normal, QString(), &ok);
    if (!ok || text.trimmed().isEmpty()) {
        return std::nullopt;
    }
    return text.trimmed().toStdString();
}

CameraMenu::CameraMenu(const CameraChoice& choice, std::function<void(const std::string&)> chosen,
                       QWidget* parent)
    : QMenu(tr("Camera"), parent), choice_(choice), chosen_(std::move(chosen)) {
    setObjectName(QStringLiteral("MNI_Camera"));
    menuAction()->setObjectName(objectName());
    connect(this, &QMenu::aboutToShow, this, &CameraMenu::rebuild);
    // Gives the menu its entries before it is first opened; each aboutToShow then replaces them.
    rebuild();
}

void CameraMenu::add(const QString& text, const std::string& spec, const std::string& current) {
    QAction* action = addAction(text);
    action->setCheckable(true);
    action->setChecked(spec == current);
    action->setData(QString::fromStdString(spec));
    // The lambda keeps its own copy of spec, because the reference points at strings that are gone
    // once rebuild returns.
    connect(action, &QAction::triggered, this, [this, spec] { chosen_(spec); });
}

void CameraMenu::rebuild() {
    clear();
    const std::string current = choice_.current ? choice_.current() : std::string();
    // Both "" and "auto" mean the first camera. This entry's spec is "", so "auto" is turned into
    // "" for the comparison, or the entry would stay unchecked.
    add(tr("First camera found"), std::string(), current == "auto" ? std::string() : current);
    std::vector<CameraEntry> cameras;
    if (choice_.list) {
        // A listing that throws still leaves a usable menu: the reason becomes a disabled line,
        // and the empty list adds "No camera found" below it.
        try {
            cameras = choice_.list();
        } catch (const std::exception& e) {
            addAction(tr("Cameras cannot be listed: %1").arg(QString::fromUtf8(e.what())))
                ->setEnabled(false);
        }
    }
    for (const CameraEntry& camera : cameras) {
        const QString name = QString::fromStdString(camera.name);
        if (camera.device.empty()) {
            addAction(name)->setEnabled(false);  // nothing that --source could take
            continue;
        }
        add(QStringLiteral("%1 (%2)").arg(name, QString::fromStdString(camera.device)),
            camera.device, current);
    }
    if (cameras.empty()) {
        addAction(tr("No camera found"))->setEnabled(false);
    }
    addSeparator();
    add(tr("Test pattern"), "test", current);
    QAction* other = addAction(tr("Other..."));
    other->setObjectName(QStringLiteral("MNI_Camera_Other"));
    // True for a source that no other entry stands for: a typed address, but also a device such as
    // /dev/video2 that the listing no longer contains.
    const bool otherInUse = !current.empty() && current != "auto" && current != "test" &&
                            std::none_of(cameras.begin(), cameras.end(),
                                         [&](const CameraEntry& c) { return c.device == current; });
    other->setCheckable(true);
    other->setChecked(otherInUse);
    // The click toggles the check mark even if the dialog is then cancelled; the next rebuild sets
    // it from the source in use.
    connect(other, &QAction::triggered, this, [this] {
        if (!choice_.askOther) {
            return;
        }
        if (const std::optional<std::string> spec = choice_.askOther(parentWidget())) {
            chosen_(*spec);
        }
    });
}

}  // namespace vardeno::gui
