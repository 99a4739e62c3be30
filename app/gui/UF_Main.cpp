/*
 * Builds the recorder's fixed-layout main window and joins it to a session object that does the
 * recording work. Construction makes the panels, edits, timers and menus and hooks up the
 * callbacks; the stored settings reach the controls later, at the first activation. After that,
 * leaving a numeric edit, toggling a checkbox or a timer tick reads the whole set of controls,
 * hands it to the session and takes back the values that apply, and paintIndicators copies the
 * session's state into the window. loaded_ carries the settings that have no widget. A close hands
 * the controls to the session for the last time and is refused when the upload cannot be stopped.
 * While a notification area is present, minimising hides the window there.
 */
#include "UF_Main.h"

#include <QProcess>

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFontInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProcess>
#include <QRegularExpression>
#include <QSessionManager>
#include <QShowEvent>
#include <QValidator>
#include <cstdint>
#include <exception>
#include <limits>
#include <string_view>
#include <tuple>
#include <utility>

#include "AppIcon.h"
#include "LogWindow.h"
#include "Taskbar.h"
#include "detect/Trigger.h"
#include "util/Text.h"

namespace vardeno::gui {
namespace {

constexpr int kClientWidth = 564;
constexpr int kClientHeight = 550;
// At the designed size the bar starts at y = 550 - 19 = 531, just below the lowest control,
// GBX_FTP_Connection, which ends at 404 + 120 = 524. A taller control area would run under the
// bar.
constexpr int kStatusBarHeight = 19;
constexpr std::uint32_t kTitleBlue = 0xC08000;  // RGB (0, 128, 192) as 0x00BBGGRR
constexpr int kFtpFileStars = 67;

// Returns the widget with its own type, so that creating, naming and storing a control fit in one
// expression.
template <typename W>
W* Named(W* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// Where each control sits in its parent, as the window was designed: x, y, width and
// height. A label of width 0 sizes itself to its caption at x, y, as the designer's
// auto-size labels do. The status bar follows the window's size (resizeEvent).
struct Place {
    std::string_view name;
    QRect geometry;
};
// The keys are the object names, and the coordinates count from the parent's corner, so a control
// moves together with its panel. A control created through Placed or AutoLabel needs a row here,
// or PlaceOf ends the program while the window is being built.
constexpr Place kPlaces[] = {
    // The left column, in PNL_Global.
    {"IMG_WebCam", {3, 5, 280, 210}},
    {"IMG_New", {8, 149, 73, 52}},
    {"IMG_Old", {31, 149, 73, 52}},
    {"BTN_Start_Stop_Rec", {3, 218, 223, 31}},
    {"BTN_Start_Stop_Rec_Detect", {3, 251, 223, 31}},
    {"PNL_Rec", {230, 221, 53, 58}},
    {"PNL_Before", {3, 284, 280, 69}},
    {"PNL_FTP_Status_Main", {3, 359, 280, 61}},
    {"LBL_Home_Page", {65, 431, 137, 18}},
    // In PNL_Before.
    {"PNL_Status", {1, 1, 278, 17}},
    {"LBL_Detect", {5, 23, 72, 16}},
    {"PGB_Coef_Correl", {95, 22, 182, 20}},
    {"LBL_File", {5, 46, 85, 13}},
    {"PNL_Nom_File", {95, 44, 182, 20}},
    // In PNL_FTP_Status_Main.
    {"PNL_FTP_Status", {1, 1, 278, 17}},
    {"LBL_FTP_Status", {5, 24, 272, 15}},
    {"LBL_FTP_File", {5, 39, 272, 15}},
    // The right column, in PNL_Global.
    {"RGP_Mode_Start", {292, 2, 263, 58}},
    {"RGP_Rec_Launch", {292, 66, 263, 81}},
    {"GBX_Param", {292, 153, 263, 144}},
    {"RDG_Destination_Folder", {292, 303, 263, 95}},
    {"GBX_FTP_Connection", {292, 404, 263, 120}},
    // In GBX_Param.
    {"LBL_Seuil_Detect", {13, 24, 0, 0}},
    {"EDT_Seuil_Detect", {204, 19, 49, 21}},
    {"LBL_Timer_Refresh", {13, 47, 0, 0}},
    {"EDT_Timer_Refresh", {204, 43, 49, 21}},
    {"LBL_Delay_Avant_Rec", {13, 72, 0, 0}},
    {"EDT_Delay_Avant_Rec", {204, 67, 49, 21}},
    {"LBL_Delay_Apres_Rec", {13, 94, 0, 0}},
    {"EDT_Delay_Apres_Rec", {204, 91, 49, 21}},
    {"LBL_JPG_Size", {13, 118, 0, 0}},
    {"CBX_JPEG_Size", {184, 115, 69, 21}},
    // In RDG_Destination_Folder.
    {"DED_Dest_Folder", {13, 17, 240, 21}},
    {"CKB_Use_Same_File_Name", {13, 44, 247, 17}},
    {"LBL_File_Name", {13, 69, 56, 15}},
    {"EDT_File_Name", {104, 66, 148, 21}},
    // In GBX_FTP_Connection.
    {"CKB_Use_FTP", {5, 19, 150, 17}},
    {"BTN_FTP_Test", {161, 17, 91, 22}},
    {"LBL_FTP_Server_Name", {13, 48, 0, 0}},
    {"EDT_FTP_Server_Name", {144, 45, 108, 21}},
    {"LBL_FTP_Login", {13, 70, 0, 0}},
    {"EDT_FTP_Login", {144, 68, 108, 21}},
    {"LBL_FTP_Password", {13, 94, 0, 0}},
    {"EDT_FTP_Password", {144, 91, 108, 21}},
    // In the status bar's third panel.
    {"PNL_Status_Detect", {1, 1, 18, 17}},
};

// A linear search is enough: it runs once or so per control, while the window is built.
QRect PlaceOf(std::string_view name) {
    for (const Place& place : kPlaces) {
        if (place.name == name) {
            return place.geometry;
        }
    }
    // qFatal does not return, so no fallback rectangle is needed. The length is passed with the
    // text because a string_view need not end in a zero byte.
    qFatal("no place for the control %.*s", static_cast<int>(name.size()), name.data());
}

// Named and put in its place.
template <typename W>
W* Placed(W* widget, const char* name) {
    Named(widget, name)->setGeometry(PlaceOf(name));
    return widget;
}

// Changes a copy, so the window's own font, from which the other controls take theirs, stays
// regular.
QFont BoldOf(const QFont& font) {
    QFont bold = font;
    bold.setBold(true);
    return bold;
}

// A whole number from `bottom` to `top` with an optional sign, leading blanks read
// as nothing: what the edit's setting can hold. A keystroke that would leave the
// range is refused; the empty text and a lone sign wait for more (they read as 0).
class WholeNumberValidator final : public QValidator {
  public:
    // Both bounds belong to the range. The range has to contain 0: every prefix of a valid number
    // is then valid too. With 10 to 20 the first digit of 15 would be refused as 1.
    WholeNumberValidator(qint64 bottom, qint64 top, QObject* parent)
        : QValidator(parent), bottom_(bottom), top_(top) {}

    // Judges the whole text after each keystroke. With a top of 2147483647, typing one more digit
    // after it gives Invalid and the key has no effect; "-" alone gives Intermediate and stays, so
    // that "-5" can be typed.
    State validate(QString& input, int&) const override {
        // Static, so the pattern is compiled once for all edits. The sign and the digits are
        // captured apart: " -12" gives "-" and "12".
        static const QRegularExpression form(QStringLiteral(R"(^\s*([+-]?)(\d*)$)"));
        const QRegularExpressionMatch match = form.match(input);
        if (!match.hasMatch()) {
            return Invalid;
        }
        const QString digits = match.captured(2);
        // Reached by the empty text, by blanks alone and by a sign with nothing after it.
        if (digits.isEmpty()) {
            return Intermediate;
        }
        bool ok = false;
        qint64 value = digits.toLongLong(&ok);
        if (!ok) {
            return Invalid;  // beyond 64 bits, so beyond any range here
        }
        // The digits were parsed without their sign, so value is between 0 and the largest 64-bit
        // number and negating it cannot overflow.
        if (match.captured(1) == QLatin1String("-")) {
            value = -value;
        }
        return value >= bottom_ && value <= top_ ? Acceptable : Invalid;
    }

  private:
    qint64 bottom_;
    qint64 top_;
};

constexpr qint64 kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr qint64 kInt32Max = std::numeric_limits<std::int32_t>::max();

// A label that sizes itself to its caption, as the designer's auto-size labels do.
QLabel* AutoLabel(const char* name, const QString& text, QWidget* parent) {
    // Only the position comes from the table; the size is measured with the font in force now. A
    // caller that sets another font afterwards has to call adjustSize again, as paramLabel and
    // ftpRow do.
    auto* label = Named(new QLabel(text, parent), name);
    label->move(PlaceOf(name).topLeft());
    label->adjustSize();
    return label;
}

QLabel* SizedLabel(const char* name, const QString& text, QWidget* parent) {
    return Placed(new QLabel(text, parent), name);
}

// Tahoma 8 pt where it exists. Its usual stand-in, DejaVu Sans, is wider: at 7 pt
// it takes about the room Tahoma takes at 8, so the captions fit their controls.
QFont WindowFont() {
    QFont font(QStringLiteral("Tahoma"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    // QFont gives back the family that was asked for; QFontInfo tells which one the system really
    // matched, and that decides the size.
    if (QFontInfo(font).family().compare(QLatin1String("Tahoma"), Qt::CaseInsensitive) != 0) {
        font.setPointSize(7);
    }
    font.setBold(false);  // resolved, so bold group boxes do not pass it on
    return font;
}

// Reads the bytes as UTF-8, and S writes UTF-8, so a text passes through both unchanged.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}
std::string S(const QString& text) {
    return text.toStdString();
}

}  // namespace

TF_Main::TF_Main(Parts parts)
    : session_(parts.session),
      texts_(parts.texts),
      title_(std::move(parts.title)),
      trayAvailable_(std::move(parts.trayAvailable)),
      camera_(std::move(parts.camera)),
      open_(std::move(parts.open)),
      log_(ProgramLog::DefaultPath(), parts.logSink),
      events_([this](app::LogLevel level, std::string_view kind,
                     std::string_view text) { log_.line(level, kind, text); },
              [this] { return static_cast<std::uint64_t>(clock_.elapsed()); }) {
    // The event log takes its times from this clock, so it starts before anything can be reported.
    clock_.start();
    setObjectName(QStringLiteral("F_Main"));
    setWindowTitle(QStringLiteral("Vardeno"));
    setWindowIcon(AppIcon());
    // Set before any child exists: the build methods derive their bold and regular fonts from
    // font(), and children without a font of their own inherit it.
    setFont(WindowFont());
    // The window is still hidden, so Qt delivers the resize event only with the first show. By
    // then PNL_Global and STB_Main exist, which resizeEvent uses without a check.
    resize(kClientWidth, kClientHeight);

    // The order of the calls from here on matters. buildRightColumn registers its edits with
    // editKeys_, buildMenus inserts into the menu that buildComponents makes, and FormCreate hangs
    // that menu on the tray icon.
    editKeys_ = new EditKeys(this);
    PNL_Global = Named(new GradientPanel(QColor(160, 160, 160), Qt::white,
                                         GradientPanel::Direction::Diagonal, this),
                       "PNL_Global");
    buildLeftColumn();
    buildRightColumn();
    buildStatusBar();
    buildComponents();

    // One channel carries the texts of the transfers, the web view and the event reports; the kind
    // decides whether a text goes to a label, to the log, to the tray menu or to more than one of
    // them.
    texts_.setReceiver(this, [this](program::TextPost::Kind kind, const std::string& text) {
        switch (kind) {
            case program::TextPost::Kind::FtpStatus:
                FTP_ClientStatus(text);
                events_.ftpText(text);
                break;
            case program::TextPost::Kind::FtpFile:
                SetFtpFileText(text);
                break;
            case program::TextPost::Kind::FtpUploaded:  // the file label already named it
                events_.uploaded(text);
                break;
            case program::TextPost::Kind::S3Status:  // no place in the fixed layout: the log
                events_.s3Text(text);
                break;
            case program::TextPost::Kind::S3Uploaded:
                events_.s3Uploaded(text);
                break;
            case program::TextPost::Kind::Web:  // no place in the fixed layout: the log
                qInfo("web %s", util::EscapeControls(text).c_str());
                log_.line("web", text);
                break;
            case program::TextPost::Kind::WebError:
                qWarning("web %s", util::EscapeControls(text).c_str());
                log_.line(app::LogLevel::Error, "web", text);
                break;
            case program::TextPost::Kind::WebAddress:
                addLiveViewItem(Q(text));
                break;
            case program::TextPost::Kind::EventsInfo:  // no place in the fixed layout: the log
                qInfo("%s", util::EscapeControls(text).c_str());
                events_.eventsText(app::LogLevel::Info, text);
                break;
            case program::TextPost::Kind::EventsWarning:
                qWarning("%s", util::EscapeControls(text).c_str());
                events_.eventsText(app::LogLevel::Warning, text);
                break;
        }
    });
    // The cast gives null when the application object is a plain QCoreApplication, which has no
    // session management to connect to.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::commitDataRequest, this,
                [this](QSessionManager&) { commitData(); });
    }
    // Before FormCreate, so that the callbacks are in place when the session starts its own
    // set-up.
    hookLog();
    buildMenus();
    FormCreate();
}

// The receiver, the callbacks and the observer entry all lead back to this object, so they are
// withdrawn before its members are destroyed; a late report would otherwise reach a window that is
// gone.
TF_Main::~TF_Main() {
    session_.removeObserver(*this);
    texts_.clearReceiver();
    session_.onStorageText = nullptr;
    session_.onFileWritten = nullptr;
    session_.onCondition = nullptr;
    FormDestroy();
}

// The same lines as the headless log, into the program's log.
void TF_Main::hookLog() {
    // Shown for a minute as the status text and in the tip; kept in the program's log.
    session_.onStorageText = [this](const std::string& text) {
        qInfo("%s", util::EscapeControls(text).c_str());
        events_.storageText(text);
    };
    // The path is remembered as well as logged: the click on the file name and the menu entry for
    // the last folder both work from lastFile_, which is empty until the first file is written.
    session_.onFileWritten = [this](const std::string& path) {
        lastFile_ = path;
        events_.fileWritten(path);
    };
    // Once a close has been accepted, further conditions are dropped; after a refused close
    // closing_ is still false and they go on being reported.
    session_.onCondition = [this](app::Condition c, const std::string& text) {
        if (!closing_) {
            events_.condition(c, text);
        }
    };
    session_.addObserver(*this);
    // Only prepared here. FormActivate starts it, after which the number of waiting files is
    // handed to the event log once a minute.
    backlogTimer_ = new QTimer(this);
    backlogTimer_->setInterval(60'000);
    connect(backlogTimer_, &QTimer::timeout, this,
            [this] { events_.backlog(session_.waitingFiles()); });
}

// The window's layout is fixed: the camera, the recordings and the log are reached
// from the tray menu and from the picture's (and the file name's) context menu.
void TF_Main::buildMenus() {
    // The same handler serves both camera menus, the tray's and the picture's, so a choice in
    // either one ends in chooseCamera.
    auto chosen = [this](const std::string& spec) { chooseCamera(spec); };
    MNI_Camera = new CameraMenu(camera_, chosen, this);
    MNI_Open_Recordings =
        Named(new QAction(tr("Open recordings folder"), this), "MNI_Open_Recordings");
    connect(MNI_Open_Recordings, &QAction::triggered, this, &TF_Main::openRecordingsFolder);
    MNI_Show_Log = Named(new QAction(tr("Show log..."), this), "MNI_Show_Log");
    connect(MNI_Show_Log, &QAction::triggered, this, &TF_Main::showLog);
    // The first entry so far is Minimize. Everything below is inserted before it, so the order of
    // the calls is the order in the menu: camera, recordings, log, separator, Minimize. On an
    // empty list value(0) would give null, and inserting before null appends.
    QAction* first = PPM_Appli->actions().value(0);
    PPM_Appli->insertMenu(first, MNI_Camera);
    PPM_Appli->insertAction(first, MNI_Open_Recordings);
    PPM_Appli->insertAction(first, MNI_Show_Log);
    PPM_Appli->insertSeparator(first);

    pictureMenu_ = Named(new QMenu(this), "PPM_Picture");
    pictureMenu_->addMenu(new CameraMenu(camera_, chosen, pictureMenu_));
    // The same action object as in the tray menu, so its one connection serves both places.
    pictureMenu_->addAction(MNI_Open_Recordings);
    QAction* lastFolder = pictureMenu_->addAction(tr("Open the last recording's folder"));
    lastFolder->setObjectName(QStringLiteral("MNI_Open_Last_Folder"));
    connect(lastFolder, &QAction::triggered, this, &TF_Main::openLastFolder);
    // Checked each time the menu is about to open, so the entry becomes usable as soon as a file
    // has been written, with no need for the file callback to know the menu.
    connect(pictureMenu_, &QMenu::aboutToShow, this,
            [this, lastFolder] { lastFolder->setEnabled(!lastFile_.empty()); });
    lastFolder->setEnabled(false);

    // The requested position is relative to the widget and popup wants screen coordinates, hence
    // mapToGlobal. popup returns at once, so the caller is not held while the menu is open.
    auto popup = [this](QWidget* widget) {
        widget->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(widget, &QWidget::customContextMenuRequested, this,
                [this, widget](const QPoint& at) { pictureMenu_->popup(widget->mapToGlobal(at)); });
    };
    popup(IMG_WebCam);
    popup(PNL_Nom_File);
    // A label has no click signal; eventFilter watches for the left button instead, and the right
    // button is left to the context menu set up above.
    PNL_Nom_File->installEventFilter(this);
    PNL_Nom_File->setToolTip(tr("Click to open the last recording; right-click for its folder"));
}

void TF_Main::buildLeftColumn() {
    auto* p = PNL_Global;
    IMG_WebCam = Placed(new PreviewImage(p), "IMG_WebCam");
    IMG_New = Placed(new QLabel(p), "IMG_New");
    IMG_New->hide();
    IMG_Old = Placed(new QLabel(p), "IMG_Old");
    IMG_Old->hide();

    // Makes a checkable button, so that its pressed look stands for a running mode. The glyph is
    // the only difference in style between the two.
    auto recordingButton = [p](const char* name, const QString& text, bool play) {
        auto* button = Placed(new QToolButton(p), name);
        button->setText(text);
        button->setIcon(ReelGlyph(play));
        button->setIconSize(QSize(24, 24));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setCheckable(true);
        return button;
    };
    BTN_Start_Stop_Rec =
        recordingButton("BTN_Start_Stop_Rec", QStringLiteral("Start/Stop recording"), true);
    BTN_Start_Stop_Rec_Detect = recordingButton(
        "BTN_Start_Stop_Rec_Detect", QStringLiteral("Start/Stop recording after detection"), false);
    // An exclusive group cannot release its checked button, so this one is not
    // exclusive and releases the other button itself; setChecked emits no click.
    recordingButtons_ = new QButtonGroup(this);
    recordingButtons_->setExclusive(false);
    recordingButtons_->addButton(BTN_Start_Stop_Rec);
    recordingButtons_->addButton(BTN_Start_Stop_Rec_Detect);
    connect(recordingButtons_, &QButtonGroup::buttonToggled, this,
            [this](QAbstractButton* button, bool down) {
                // Releasing the other button brings this handler back with down false, and the
                // return ends it there. If recording is pressed and detection is clicked, the
                // detection button releases the recording button and nothing more happens.
                if (!down) {
                    return;
                }
                for (QAbstractButton* other : recordingButtons_->buttons()) {
                    if (other != button) {
                        other->setChecked(false);
                    }
                }
            });
    // Connected to clicked and not to toggled: FormActivate and paintIndicators set these buttons
    // to show the session's mode, and that must not go back to the session as a command.
    connect(BTN_Start_Stop_Rec, &QToolButton::clicked, this, &TF_Main::BTN_Start_Stop_RecClick);
    connect(BTN_Start_Stop_Rec_Detect, &QToolButton::clicked, this,
            &TF_Main::BTN_Start_Stop_Rec_DetectClick);

    PNL_Rec = Placed(new ColourPanel(QStringLiteral("REC"), detect::kBlack, p), "PNL_Rec");
    PNL_Rec->setFont(BoldOf(font()));
    PNL_Rec->setFrameShape(QFrame::Panel);
    PNL_Rec->setFrameShadow(QFrame::Raised);

    PNL_Before = Placed(
        new GradientPanel(Qt::white, QColor(192, 192, 192), GradientPanel::Direction::Vertical, p),
        "PNL_Before");
    PNL_Before->setFrameShape(QFrame::Box);
    PNL_Status =
        Placed(new ColourPanel(QStringLiteral("Recording status ..."), kTitleBlue, PNL_Before),
               "PNL_Status");
    PNL_Status->setFont(BoldOf(font()));
    LBL_Detect = SizedLabel("LBL_Detect", QStringLiteral("Detection [%] :"), PNL_Before);
    PGB_Coef_Correl = Placed(new QProgressBar(PNL_Before), "PGB_Coef_Correl");
    PGB_Coef_Correl->setRange(0, 100);
    PGB_Coef_Correl->setValue(0);
    PGB_Coef_Correl->setFormat(QStringLiteral("%p%"));
    PGB_Coef_Correl->setAlignment(Qt::AlignCenter);
    PGB_Coef_Correl->setFont(BoldOf(font()));
    PGB_Coef_Correl->setStyleSheet(
        QStringLiteral("QProgressBar { border: 1px solid #808080; background: white; }"
                       "QProgressBar::chunk { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, "
                       "stop:0 #c0c0c0, stop:1 #0040c0); }"));
    LBL_File = SizedLabel("LBL_File", QStringLiteral("Saving file name :"), PNL_Before);
    PNL_Nom_File = Placed(new FixedLabel(QString(), PNL_Before), "PNL_Nom_File");
    PNL_Nom_File->setAutoFillBackground(true);
    PNL_Nom_File->setAlignment(Qt::AlignCenter);
    {
        QPalette pal = PNL_Nom_File->palette();
        pal.setColor(QPalette::Window, Qt::black);
        pal.setColor(QPalette::WindowText, Qt::white);
        PNL_Nom_File->setPalette(pal);
        QFont arial(QStringLiteral("Arial"));
        arial.setStyleHint(QFont::SansSerif);
        // The typeface differs but the size follows the window font, so this label shrinks to 7 pt
        // together with the rest when Tahoma is absent.
        arial.setPointSize(font().pointSize());
        PNL_Nom_File->setFont(arial);
    }
    PNL_Nom_File->setFixedText(QStringLiteral("no jpg"));

    PNL_FTP_Status_Main = Placed(
        new GradientPanel(Qt::white, QColor(192, 192, 192), GradientPanel::Direction::Vertical, p),
        "PNL_FTP_Status_Main");
    PNL_FTP_Status_Main->setFrameShape(QFrame::Box);
    PNL_FTP_Status =
        Placed(new ColourPanel(QStringLiteral("FTP status ..."), kTitleBlue, PNL_FTP_Status_Main),
               "PNL_FTP_Status");
    PNL_FTP_Status->setFont(BoldOf(font()));
    LBL_FTP_Status = Placed(new FixedLabel(QString(), PNL_FTP_Status_Main), "LBL_FTP_Status");
    LBL_FTP_Status->setFixedText(QStringLiteral("no status available ..."));
    LBL_FTP_File = Placed(new FixedLabel(QString(), PNL_FTP_Status_Main), "LBL_FTP_File");
    LBL_FTP_File->setFillerText(QString(kFtpFileStars, QLatin1Char('*')));

    LBL_Home_Page = Placed(new QLabel(p), "LBL_Home_Page");
    QFont link = font();
    // Two points above the window font: 10 pt with Tahoma, 9 pt with its replacement.
    link.setPointSize(font().pointSize() + 2);
    LBL_Home_Page->setFont(link);
    LBL_Home_Page->setText(QStringLiteral("<a href=\"%1\" style=\"color:#0000ff; "
                                          "text-decoration:underline\">Vardeno home page</a>")
                               .arg(QStringLiteral(VARDENO_HOME_PAGE)));
    LBL_Home_Page->setToolTip(QStringLiteral(VARDENO_HOME_PAGE));
    LBL_Home_Page->setAlignment(Qt::AlignCenter);
    LBL_Home_Page->setOpenExternalLinks(true);
    LBL_Home_Page->setTextInteractionFlags(Qt::TextBrowserInteraction);
}

void TF_Main::buildRightColumn() {
    auto* p = PNL_Global;
    const QFont bold = BoldOf(font());

    // Builds a titled box of radio buttons spread over the box's height, and stores the button
    // group in the member passed by reference.
    auto radioGroup = [&](const char* name, const QString& caption, const QStringList& items,
                          QButtonGroup*& group) {
        auto* box = Placed(new QGroupBox(caption, p), name);
        box->setFont(bold);
        const QRect geometry = box->geometry();
        group = new QButtonGroup(box);
        const int top = 17;
        // 17 pixels are kept for the caption and 3 for the bottom edge. Two items in a height of
        // 58 get (58 - 20) / 2 = 19 each, at y 17 and 36; three items in 81 get 61 / 3 = 20, at
        // 17, 37 and 57, with the height held to 19.
        const int step = (geometry.height() - top - 3) / static_cast<int>(items.size());
        for (int i = 0; i < items.size(); ++i) {
            auto* item = new QRadioButton(items[i], box);
            item->setObjectName(QStringLiteral("%1_Item%2").arg(QLatin1String(name)).arg(i));
            // The box is bold for its caption, and its children would inherit that, so each item
            // is given the regular font.
            item->setFont(font());
            item->setGeometry(8, top + i * step, geometry.width() - 16, std::min(step, 19));
            // The id is the item's index. It is the number that selected() returns and that the
            // settings hold, so changing the order of the items changes the meaning of stored
            // settings.
            group->addButton(item, i);
        }
        return box;
    };
    RGP_Mode_Start =
        radioGroup("RGP_Mode_Start", QStringLiteral("Launch mode"),
                   {QStringLiteral("Normal mode launch"), QStringLiteral("Minimized mode launch")},
                   modeStartItems_);
    RGP_Rec_Launch = radioGroup(
        "RGP_Rec_Launch", QStringLiteral("Record at launch"),
        {QStringLiteral("no record at launch"), QStringLiteral("start record immediatly"),
         QStringLiteral("start record after detection")},
        recLaunchItems_);

    GBX_Param = Placed(new QGroupBox(QStringLiteral("Parameters"), p), "GBX_Param");
    GBX_Param->setFont(bold);
    // Leaving an edit applies it, and the edit then shows the value that applies.
    auto numericEdit = [&](const char* name, qint64 top,
                           std::function<qint64(const app::RecorderState&)> applied) {
        auto* edit = Placed(new QLineEdit(QStringLiteral("0"), GBX_Param), name);
        edit->setFont(font());
        // Negative numbers can be typed in every numeric edit; which value then applies is left to
        // the session, and the edit shows it when it is left.
        edit->setValidator(new WholeNumberValidator(kInt32Min, top, edit));
        // The order inside matters: the settings are applied first, then the edit is rewritten
        // from the session's state. Reading the state before applying would put the previous value
        // back over what was typed.
        editKeys_->watch(edit, [this, edit, applied = std::move(applied)] {
            EDT_Seuil_DetectExit();
            edit->setText(QString::number(applied(session_.state())));
        });
        return edit;
    };
    // A delay's seconds as the state holds them: a negative edit is no delay.
    auto delaySeconds = [](std::int64_t ms) { return static_cast<qint64>(ms / 1000); };
    // Creates the label with its place from the table and gives it the regular font in place of
    // the box's bold one.
    auto paramLabel = [&](const char* name, const QString& text) {
        QLabel* label = AutoLabel(name, text, GBX_Param);
        label->setFont(font());
        // AutoLabel measured the caption in bold; measured again, the label is no wider than its
        // regular text needs.
        label->adjustSize();
        return label;
    };
    LBL_Seuil_Detect = paramLabel("LBL_Seuil_Detect", QStringLiteral("Detection threshold [%]"));
    // Any whole number: above 200 nothing is ever motion, as the setting allows.
    EDT_Seuil_Detect = numericEdit("EDT_Seuil_Detect", kInt32Max, [](const auto& s) {
        return static_cast<qint64>(s.Threshold_Percent);
    });
    LBL_Timer_Refresh = paramLabel("LBL_Timer_Refresh", QStringLiteral("Sampling time [ms]"));
    // The third argument picks the field of the session's state that belongs to this edit; it is
    // read after each apply, so the edit shows the interval in force and not the text typed.
    EDT_Timer_Refresh = numericEdit("EDT_Timer_Refresh", kInt32Max, [](const auto& s) {
        return static_cast<qint64>(s.Sample_Interval_Ms);
    });
    LBL_Delay_Avant_Rec =
        paramLabel("LBL_Delay_Avant_Rec", QStringLiteral("Delay before start recording [s]"));
    // The edit counts seconds and the state milliseconds. The division drops any fraction, so 5000
    // ms shows as 5 and 500 ms as 0.
    EDT_Delay_Avant_Rec =
        numericEdit("EDT_Delay_Avant_Rec", detect::kLongestDelaySeconds,
                    [delaySeconds](const auto& s) { return delaySeconds(s.Delay_Before_Ms); });
    LBL_Delay_Apres_Rec =
        paramLabel("LBL_Delay_Apres_Rec", QStringLiteral("Delay before stop recording [s]"));
    EDT_Delay_Apres_Rec =
        numericEdit("EDT_Delay_Apres_Rec", detect::kLongestDelaySeconds,
                    [delaySeconds](const auto& s) { return delaySeconds(s.Delay_After_Ms); });
    LBL_JPG_Size = paramLabel("LBL_JPG_Size", QStringLiteral("JPEG size"));
    CBX_JPEG_Size = Placed(new QComboBox(GBX_Param), "CBX_JPEG_Size");
    CBX_JPEG_Size->setFont(font());
    CBX_JPEG_Size->setEditable(false);
    CBX_JPEG_Size->setMaxVisibleItems(5);
    // The settings store the index and not the text, so 1 means 320x240. A new size belongs at the
    // end, or stored choices shift.
    CBX_JPEG_Size->addItems({QStringLiteral("640x480"), QStringLiteral("320x240"),
                             QStringLiteral("160x120"), QStringLiteral("80x60"),
                             QStringLiteral("40x30")});
    // addItems on an empty box selects the first entry; this takes the selection back until
    // writeControls sets the stored one.
    CBX_JPEG_Size->setCurrentIndex(-1);

    RDG_Destination_Folder =
        Placed(new QGroupBox(QStringLiteral("Destination folder"), p), "RDG_Destination_Folder");
    RDG_Destination_Folder->setFont(bold);
    DED_Dest_Folder = Placed(new FolderEdit(RDG_Destination_Folder), "DED_Dest_Folder");
    DED_Dest_Folder->setFont(font());
    DED_Dest_Folder->layoutParts();
    // Watched without an apply step of its own. A new folder takes effect at the next reading of
    // all controls, at the latest with the next timer tick.
    editKeys_->watch(DED_Dest_Folder->lineEdit());
    CKB_Use_Same_File_Name =
        Placed(new QCheckBox(QStringLiteral("Save to unique file name"), RDG_Destination_Folder),
               "CKB_Use_Same_File_Name");
    CKB_Use_Same_File_Name->setFont(font());
    LBL_File_Name =
        SizedLabel("LBL_File_Name", QStringLiteral("File name : "), RDG_Destination_Folder);
    LBL_File_Name->setFont(font());
    // The label and the edit start disabled and follow fileNameEnabled as soon as applyView has
    // run.
    LBL_File_Name->setEnabled(false);
    EDT_File_Name =
        Placed(new QLineEdit(QStringLiteral("Img_"), RDG_Destination_Folder), "EDT_File_Name");
    EDT_File_Name->setFont(font());
    EDT_File_Name->setEnabled(false);
    editKeys_->watch(EDT_File_Name);

    GBX_FTP_Connection =
        Placed(new QGroupBox(QStringLiteral("FTP connection"), p), "GBX_FTP_Connection");
    GBX_FTP_Connection->setFont(bold);
    CKB_Use_FTP =
        Placed(new QCheckBox(QStringLiteral("Send files to FTP server"), GBX_FTP_Connection),
               "CKB_Use_FTP");
    CKB_Use_FTP->setFont(font());
    BTN_FTP_Test = Placed(new QToolButton(GBX_FTP_Connection), "BTN_FTP_Test");
    BTN_FTP_Test->setText(QStringLiteral("Test connection.."));
    BTN_FTP_Test->setFont(font());
    connect(BTN_FTP_Test, &QToolButton::clicked, this, &TF_Main::BTN_FTP_TestClick);

    // Returns the label and the edit together, and std::tie at the calls puts them into their two
    // members.
    auto ftpRow = [&](const char* labelName, const QString& caption, const char* editName) {
        QLabel* label = AutoLabel(labelName, caption, GBX_FTP_Connection);
        label->setFont(font());
        label->adjustSize();
        auto* edit = Placed(new QLineEdit(GBX_FTP_Connection), editName);
        edit->setFont(font());
        editKeys_->watch(edit);
        return std::pair{label, edit};
    };
    std::tie(LBL_FTP_Server_Name, EDT_FTP_Server_Name) =
        ftpRow("LBL_FTP_Server_Name", QStringLiteral("FTP Server Name :"), "EDT_FTP_Server_Name");
    std::tie(LBL_FTP_Login, EDT_FTP_Login) =
        ftpRow("LBL_FTP_Login", QStringLiteral("User Name :"), "EDT_FTP_Login");
    std::tie(LBL_FTP_Password, EDT_FTP_Password) =
        ftpRow("LBL_FTP_Password", QStringLiteral("Password :"), "EDT_FTP_Password");
    EDT_FTP_Password->setEchoMode(QLineEdit::Password);
    // The property takes a character code, and 42 is the asterisk, so the style's usual bullet is
    // not used.
    EDT_FTP_Password->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));

    // Both checkboxes share one handler, since it applies the full set of controls and does not
    // need to know which of them changed.
    connect(CKB_Use_FTP, &QCheckBox::stateChanged, this, &TF_Main::CKB_Use_FTPChange);
    connect(CKB_Use_Same_File_Name, &QCheckBox::stateChanged, this, &TF_Main::CKB_Use_FTPChange);
}

void TF_Main::buildStatusBar() {
    STB_Main = Named(new StatusBar({130, 60, 20}, PNL_Global), "STB_Main");
    STB_Main->setGeometry(0, kClientHeight - kStatusBarHeight, kClientWidth, kStatusBarHeight);
    // The panels do not lay themselves out here: the call follows the bar's setGeometry, as it
    // does in resizeEvent.
    STB_Main->layoutPanels();
    STB_Main->panel(0)->setFixedText(QStringLiteral(" Processing time : 0ms"));
    STB_Main->panel(1)->setFixedText(QStringLiteral(" Detection :"));
    STB_Main->panel(3)->setFixedText(
        QStringLiteral(" Vardeno %1, camera recorder").arg(QStringLiteral(VARDENO_VERSION)));
    PNL_Status_Detect =
        Placed(new ColourPanel(QString(), detect::kRed, STB_Main->panel(2)), "PNL_Status_Detect");
}

void TF_Main::buildComponents() {
    TMR_Refresh_IMG = Named(new QTimer(this), "TMR_Refresh_IMG");
    // A starting value only. The timer is not running yet, and applyView puts in the interval from
    // the settings before FormActivate starts it.
    TMR_Refresh_IMG->setInterval(100);
    connect(TMR_Refresh_IMG, &QTimer::timeout, this, &TF_Main::TMR_Refresh_IMGTimer);

    PPM_Appli = Named(new QMenu(this), "PPM_Appli");
    MNI_Minimize = Named(PPM_Appli->addAction(QStringLiteral("Minimize")), "MNI_Minimize");
    MNI_Restore = Named(PPM_Appli->addAction(QStringLiteral("Restore")), "MNI_Restore");
    MNI_Exit = Named(PPM_Appli->addAction(QStringLiteral("Exit")), "MNI_Exit");
    connect(MNI_Minimize, &QAction::triggered, this, &TF_Main::MNI_MinimizeClick);
    connect(MNI_Restore, &QAction::triggered, this, &TF_Main::MNI_RestoreClick);
    connect(MNI_Exit, &QAction::triggered, this, &TF_Main::MNI_ExitClick);

    // A notification area can appear or vanish while the program runs, as when the desktop's panel
    // restarts, so it is looked for every second until the window closes.
    trayCheck_ = new QTimer(this);
    trayCheck_->setInterval(1000);
    connect(trayCheck_, &QTimer::timeout, this, &TF_Main::checkTray);
}

bool TF_Main::eventFilter(QObject* watched, QEvent* event) {
    // The type is tested before the cast, since only mouse events may be read as QMouseEvent. A
    // handled click is consumed; everything else, the right button included, goes on to the normal
    // handling.
    if (watched == PNL_Nom_File && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        openLastFile();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// The web view serves: the icon's menu opens it in the default browser.
void TF_Main::addLiveViewItem(const QString& address) {
    // The first address wins: a later post neither adds a second entry nor changes the address of
    // the first.
    if (MNI_Live_View != nullptr) {
        return;
    }
    MNI_Live_View =
        Named(new QAction(QStringLiteral("Open live view"), PPM_Appli), "MNI_Live_View");
    // Both insertions go before Minimize, so the entry comes first and the separator after it. The
    // menu then reads camera, recordings, log, separator, live view, separator, Minimize.
    PPM_Appli->insertAction(MNI_Minimize, MNI_Live_View);
    PPM_Appli->insertSeparator(MNI_Minimize);
    // The address is captured by value, as the referenced string may be gone by the time the entry
    // is chosen.
    connect(MNI_Live_View, &QAction::triggered, this, [address] {
        // xdg-open passes the address to the desktop's browser; nothing of it is a shell's.
        QProcess::startDetached(QStringLiteral("xdg-open"), {address});
    });
}

// In a window 600 pixels high the bar moves to y = 600 - 19 = 581, while the controls in the panel
// stay at their designed places.
void TF_Main::resizeEvent(QResizeEvent* event) {
    // Only the background and the status bar follow the window's size.
    PNL_Global->setGeometry(rect());
    STB_Main->setGeometry(0, height() - kStatusBarHeight, width(), kStatusBarHeight);
    STB_Main->layoutPanels();
    QWidget::resizeEvent(event);
}

// ---- reading and writing the settings controls

int TF_Main::selected(const QButtonGroup* group) const {
    // Gives -1 when nothing is checked, a value that select() takes back as no selection, so an
    // empty choice survives saving and loading.
    return group->checkedId();
}

// An index without a button, such as -1, or 3 in a group of three, clears the selection.
void TF_Main::select(QButtonGroup* group, int index) {
    if (QAbstractButton* button = group->button(index)) {
        button->setChecked(true);
        return;
    }
    // No selection: an exclusive group keeps its checked button otherwise.
    group->setExclusive(false);
    if (QAbstractButton* checked = group->checkedButton()) {
        checked->setChecked(false);
    }
    // Exclusivity has to come back on, or the user could check several items of the group at once.
    group->setExclusive(true);
}

// Over the settings as loaded: a key without a widget keeps its value by construction.
settings::Controls TF_Main::readControls() const {
    // The values without a widget include Camera_Source and EDT_FTP_TLS_Fingerprint, which
    // chooseCamera and TrustCertificate write straight into loaded_; starting from an empty set
    // would lose them at the next save.
    settings::Controls c = loaded_;
    c.RGP_Rec_Launch = selected(recLaunchItems_);
    c.RGP_Mode_Start = selected(modeStartItems_);
    c.DED_Dest_Folder = S(DED_Dest_Folder->text());
    c.EDT_Seuil_Detect = S(EDT_Seuil_Detect->text());
    c.EDT_Timer_Refresh = S(EDT_Timer_Refresh->text());
    c.EDT_Delay_Avant_Rec = S(EDT_Delay_Avant_Rec->text());
    c.EDT_Delay_Apres_Rec = S(EDT_Delay_Apres_Rec->text());
    c.CBX_JPEG_Size = CBX_JPEG_Size->currentIndex();
    c.CKB_Use_FTP = CKB_Use_FTP->isChecked();
    c.CKB_Use_Same_File_Name = CKB_Use_Same_File_Name->isChecked();
    c.EDT_File_Name = S(EDT_File_Name->text());
    c.EDT_FTP_Server_Name = S(EDT_FTP_Server_Name->text());
    c.EDT_FTP_Login = S(EDT_FTP_Login->text());
    c.EDT_FTP_Password = S(EDT_FTP_Password->text());
    return c;
}

void TF_Main::writeControls(const settings::Controls& c) {
    // Kept whole, as the base on which each later readControls lays the widgets' values.
    loaded_ = c;
    select(recLaunchItems_, c.RGP_Rec_Launch);
    select(modeStartItems_, c.RGP_Mode_Start);
    DED_Dest_Folder->setText(Q(c.DED_Dest_Folder));
    EDT_Seuil_Detect->setText(Q(c.EDT_Seuil_Detect));
    EDT_Timer_Refresh->setText(Q(c.EDT_Timer_Refresh));
    EDT_Delay_Avant_Rec->setText(Q(c.EDT_Delay_Avant_Rec));
    EDT_Delay_Apres_Rec->setText(Q(c.EDT_Delay_Apres_Rec));
    // An index outside the list becomes -1, no selection: with five sizes 0 to 4 are taken, and 5
    // or -3 leave the box empty.
    CBX_JPEG_Size->setCurrentIndex(
        c.CBX_JPEG_Size >= 0 && c.CBX_JPEG_Size < CBX_JPEG_Size->count() ? c.CBX_JPEG_Size : -1);
    CKB_Use_FTP->setChecked(c.CKB_Use_FTP);
    CKB_Use_Same_File_Name->setChecked(c.CKB_Use_Same_File_Name);
    EDT_File_Name->setText(Q(c.EDT_File_Name));
    EDT_FTP_Server_Name->setText(Q(c.EDT_FTP_Server_Name));
    EDT_FTP_Login->setText(Q(c.EDT_FTP_Login));
    EDT_FTP_Password->setText(Q(c.EDT_FTP_Password));
}

// ---- start-up and shutdown

void TF_Main::FormCreate() {
    session_.FormCreate();
    trayIcon_ = new QSystemTrayIcon(this);
    trayIcon_->setObjectName(QStringLiteral("Tray_Icon"));
    // Gives the icon its picture and its tip before checkTray can show it; Qt complains about
    // showing a tray icon that has no picture.
    paintHealth();
    // Qt opens the menu on the right button's press, at the pointer; the other
    // clicks on the icon do nothing.
    trayIcon_->setContextMenu(PPM_Appli);
    // Called once directly, so the icon does not wait a second for the first timeout.
    checkTray();
    trayCheck_->start();
}

void TF_Main::requestActivation() {
    // The show and the window's activation both ask for the sequence, often one right after the
    // other; the flag lets only one call into the queue.
    if (session_.activated() || activationQueued_) {
        return;
    }
    // Queued: the sequence may hide the window, which must not happen inside its show.
    activationQueued_ = true;
    QMetaObject::invokeMethod(this, &TF_Main::FormActivate, Qt::QueuedConnection);
}

// The one-time start sequence: load the settings, fill the controls, apply them, hide if asked,
// then start the timer. It runs from the event loop after the first show, not from the
// constructor.
void TF_Main::FormActivate() {
    if (session_.activated()) {
        return;  // reloading the controls a second time would drop unsaved edits
    }
    const app::Activation activation = session_.FormActivate();
    writeControls(activation.controls);
    // Needed although setting the checkboxes may already have applied something: stateChanged
    // fires in the middle of writeControls, before the edits after it are filled. This call passes
    // on the complete set.
    ApplySettings();
    // Without a notification area hideToTray only minimises, so the window can still be reached
    // from the taskbar.
    if (activation.minimize) {
        hideToTray();
    }
    // checkTray found the icon before the window was shown, and the window is on the screen by
    // now, so the window manager has to be asked; a window just hidden is skipped.
    if (trayInUse_ && isVisible()) {
        SetSkipTaskbar(*this, true, true);
    }
    // Started only now, so no tick can read controls that the stored settings have not reached
    // yet.
    TMR_Refresh_IMG->start();
    // Shows the mode the session reported; setChecked emits no click, so no command goes back to
    // the session.
    if (activation.recDown) {
        BTN_Start_Stop_Rec->setChecked(true);
    }
    if (activation.detectDown) {
        BTN_Start_Stop_Rec_Detect->setChecked(true);
    }
    events_.started(session_.appDir(), activation.applied.Sample_Interval_Ms, activation.recDown,
                    activation.detectDown, "", session_.state().Dest_Folder);
    // Reported at once, as the timer's first report comes only after a minute.
    events_.backlog(session_.waitingFiles());
    backlogTimer_->start();
    PNL_Nom_File->setCursor(Qt::PointingHandCursor);
    paintIndicators();
}

// Ends the session and tells closeEvent whether the window may go. False comes only from an upload
// that could not be stopped; unsaved settings and files still waiting are reported but do not
// prevent the close.
bool TF_Main::FormClose() {
    session_.finishFiles();  // the last batch is named and told before what counts it
    events_.closing();
    // Set only around the session's own close. eventEnded passes it on, so a motion event ended by
    // the close can be told from one that ended by itself.
    inSessionClose_ = true;
    const app::CloseResult result = session_.FormClose(readControls());
    inSessionClose_ = false;
    // Settings that cannot be saved are said, but do not hold the window open:
    // closing again would not save them either.
    if (!result.settingsError.empty()) {
        log_.line(app::LogLevel::Error, "stop", result.settingsError);
        ShowErrorBox(result.settingsError);
    }
    if (!result.uploadError.empty()) {
        log_.line(app::LogLevel::Error, "stop",
                  "stopping the upload failed: " + result.uploadError);
        // The box returns after the user has answered it. The window then stays open with its
        // timers still running, and the indicators are painted from what the session holds after
        // the attempt.
        ShowErrorBox(result.uploadError);
        paintIndicators();
        return false;
    }
    if (result.settingsError.empty()) {
        log_.line(app::LogLevel::Info, "stop", "settings saved");
    }
    // One waiting file gives "1 file still waiting for upload", three give "3 files still waiting
    // for upload". FTP_ClientStatus repaints the label at once, so the text shows although the
    // window is about to go.
    if (result.waitingFiles > 0) {
        const std::string text = std::to_string(result.waitingFiles) +
                                 (result.waitingFiles == 1 ? " file" : " files") +
                                 " still waiting for upload";
        FTP_ClientStatus(text);
        log_.line("stop", text);
    }
    return true;
}

void TF_Main::eventStarted(const app::MotionEvent& event) {
    events_.eventStarted(event);
}

void TF_Main::eventEnded(const app::MotionEvent& event) {
    events_.eventEnded(event, inSessionClose_);
}

// Takes the icon out of the notification area; trayIcon_ is a child of the window and is deleted
// with it afterwards.
void TF_Main::FormDestroy() {
    if (trayIcon_ != nullptr) {
        trayIcon_->hide();
    }
}

// Saves without running FormClose: the end of a desktop session can still be cancelled, and the
// window then has to carry on as before.
void TF_Main::commitData() {
    // A failure is shown as the status text: the desktop is ending, no box waits for it.
    static_cast<void>(session_.SaveSettings(readControls()));
    paintIndicators();
}

// A second way into the start sequence beside showEvent; requestActivation sorts out the
// duplicates, and the event always goes on to QWidget.
bool TF_Main::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate) {
        requestActivation();
    }
    return QWidget::event(event);
}

void TF_Main::showEvent(QShowEvent* event) {
    // Spontaneous show events come from the window system, as when a minimised window is brought
    // back, and not from a show() in the program, so nothing is written for them.
    if (!event->spontaneous()) {
        // Sent before the window is mapped: the state written now goes with the map.
        SetSkipTaskbar(*this, trayInUse_, false);
    }
    requestActivation();
    QWidget::showEvent(event);
}

// closing_ is set only after FormClose has agreed, so a refused close leaves the condition reports
// and the tray check working. closed() is emitted while the handler is still running, before Qt
// hides the window.
void TF_Main::closeEvent(QCloseEvent* event) {
    if (!FormClose()) {
        event->ignore();
        return;
    }
    closing_ = true;
    trayCheck_->stop();
    event->accept();
    emit closed();
}

// ---- settings and the tick

void TF_Main::applyView(const app::AppliedSettings& applied) {
    // This runs on every tick and every apply. Setting an equal interval would also restart a
    // running countdown, so frequent edits could keep pushing the next tick back.
    if (TMR_Refresh_IMG->interval() != applied.Sample_Interval_Ms) {
        TMR_Refresh_IMG->setInterval(applied.Sample_Interval_Ms);  // restarts the countdown
    }
    EDT_File_Name->setEnabled(applied.fileNameEnabled);
    LBL_File_Name->setEnabled(applied.fileNameEnabled);
}

// Hands over all controls and not the changed one, then lets the view follow what the session
// decided.
void TF_Main::ApplySettings() {
    applyView(session_.ApplySettings(readControls()));
}

// Runs when any of the numeric edits is left, not only the one in its name.
void TF_Main::EDT_Seuil_DetectExit() {
    ApplySettings();
}

void TF_Main::CKB_Use_FTPChange() {
    ApplySettings();
}

// The controls are read on each tick, so edits without an apply step take effect here. The events
// are compared with the state after the session's step, and the window is painted last, from that
// same state.
void TF_Main::TMR_Refresh_IMGTimer() {
    applyView(session_.TMR_Refresh_IMGTimer(readControls()));
    events_.afterTick(session_.state());
    paintIndicators();
}

// Copies the session's state into the widgets and can be called at any time; callers use it after
// whatever may have changed the session.
void TF_Main::paintIndicators() {
    const app::Indicators& ind = session_.indicators();
    PNL_Rec->setColour(ind.PNL_Rec);
    PNL_Status_Detect->setColour(ind.PNL_Status_Detect);
    PGB_Coef_Correl->setValue(ind.PGB_Coef_Correl);
    const QString time = Q(ind.processingTime);
    // The text is set only when it differs, which spares the label a needless update on each tick.
    if (STB_Main->panel(0)->text() != time) {
        STB_Main->panel(0)->setFixedText(time);
    }
    const QString file = Q(ind.PNL_Nom_File);
    if (PNL_Nom_File->text() != file) {
        PNL_Nom_File->setFixedText(file);
    }
    BTN_FTP_Test->setEnabled(ind.BTN_FTP_Test_Enabled);
    // A mode set from outside (MQTT) shows as the buttons a click would have left.
    const app::RecordMode mode = session_.recordMode();
    // Motion set from outside while the recording button is down: the first test releases that
    // button, the second presses the other. With neither mode both end released. No click is
    // emitted, so the session hears nothing of it.
    if (BTN_Start_Stop_Rec->isChecked() != (mode == app::RecordMode::Continuous)) {
        BTN_Start_Stop_Rec->setChecked(mode == app::RecordMode::Continuous);
    }
    if (BTN_Start_Stop_Rec_Detect->isChecked() != (mode == app::RecordMode::Motion)) {
        BTN_Start_Stop_Rec_Detect->setChecked(mode == app::RecordMode::Motion);
    }
    IMG_WebCam->setFrame(session_.state().IMG_WebCam);
    // A status text comes first; the storage note fills the place while there is none.
    IMG_WebCam->setStatusText(Q(ind.statusText.empty() ? session_.storageNote() : ind.statusText));
    // The backlog is part of the FTP label, so the label is renewed when the count changes even if
    // no new FTP text arrives.
    if (session_.waitingFiles() != shownBacklog_) {
        showFtpStatus();
    }
    paintHealth();
}

void TF_Main::paintHealth() {
    const app::Health& health = session_.health();
    const TrayLook look{health.activity, health.fault != app::Fault::None};
    // trayLook_ is empty at first, so the first call sets the picture; after that it is rebuilt
    // only when the activity changes or a fault comes or goes.
    if (!trayLook_ || *trayLook_ != look) {
        trayIcon_->setIcon(TrayIcon(look.activity, look.warning));
        trayLook_ = look;
    }
    // The application title stays the tip's first words.
    const QString tip = (title_ + QStringLiteral(": ") + Q(session_.healthText())).left(127);
    // The cut to 127 characters was made from the right, so an overlong health text loses its end
    // and the title in front survives.
    if (trayIcon_->toolTip() != tip) {
        trayIcon_->setToolTip(tip);
    }
}

// A click toggles the button before this runs, so isChecked() is the state the user wants: true
// starts, false stops. The other button has been released by the group's handler by then.
void TF_Main::BTN_Start_Stop_RecClick() {
    session_.BTN_Start_Stop_RecClick(BTN_Start_Stop_Rec->isChecked());
    paintIndicators();
}

void TF_Main::BTN_Start_Stop_Rec_DetectClick() {
    session_.BTN_Start_Stop_Rec_DetectClick(BTN_Start_Stop_Rec_Detect->isChecked());
    paintIndicators();
}

// ---- FTP

void TF_Main::BTN_FTP_TestClick() {
    // The window passes itself, so that the test can show its progress and put its questions
    // through the methods below.
    session_.BTN_FTP_TestClick(*this);
}

void TF_Main::FTP_ClientStatus(const std::string& text) {
    // Kept apart from what the label shows, so that showFtpStatus can renew the backlog part
    // behind it without a new text.
    ftpStatus_ = text;
    showFtpStatus();
    // The connection test blocks this thread, so wait for no event loop.
    LBL_FTP_Status->repaint();
}

// The FTP side's last text, and the backlog behind it while there is one.
void TF_Main::showFtpStatus() {
    // Noted first, because paintIndicators compares against it to decide whether to come here
    // again. With the status "ready" and a backlog text X the label reads "ready (X)"; with no
    // backlog it reads "ready".
    shownBacklog_ = session_.waitingFiles();
    const std::string backlog = upload::BacklogText(shownBacklog_);
    LBL_FTP_Status->setFixedText(
        Q(backlog.empty() ? ftpStatus_ : ftpStatus_ + " (" + backlog + ")"));
}

void TF_Main::SetFtpFileText(const std::string& text) {
    LBL_FTP_File->setFixedText(Q(text));
}

// Waiting events are handled inside the caller, so a timer tick or a click may run before this
// returns.
void TF_Main::ProcessPendingEvents() {
    QCoreApplication::processEvents();
}

// exec runs its own event loop: the caller waits for the answer, while timers, and with them the
// ticks, go on.
void TF_Main::ShowErrorBox(const std::string& text) {
    QMessageBox box(QMessageBox::Critical, title_, QString::fromStdString(text), QMessageBox::Ok,
                    this);
    box.setObjectName(QStringLiteral("ErrorBox"));
    box.exec();
}

bool TF_Main::OfferToTrustCertificate(const std::string& text) {
    QMessageBox box(QMessageBox::Critical, title_, QString::fromStdString(text),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("ErrorBox"));
    // The Enter key therefore refuses. Only an explicit Yes returns true; every other way of
    // leaving the box counts as No.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

// No widget shows the fingerprint, so it goes into loaded_, from where the next readControls takes
// it to the session.
void TF_Main::TrustCertificate(const std::string& fingerprint) {
    loaded_.EDT_FTP_TLS_Fingerprint = fingerprint;
}

// ---- notification area and hiding

void TF_Main::checkTray() {
    const bool available = trayAvailable_();
    // Only a change is acted on, so the call each second costs nothing but the query while the
    // notification area stays as it is.
    if (available == trayInUse_) {
        return;
    }
    // Stored before the branches, because restoreWindow shows the window and showEvent reads the
    // flag to decide whether it belongs on the taskbar.
    trayInUse_ = available;
    if (available) {
        trayIcon_->show();
        if (isVisible()) {
            SetSkipTaskbar(*this, true, true);
        }
        return;
    }
    trayIcon_->hide();
    if (isVisible()) {
        // With the icon gone, a visible window gets its taskbar button back, or a later minimise
        // would leave no way to reach it.
        SetSkipTaskbar(*this, false, true);
    } else if (hiddenToTray_ && !closing_) {
        restoreWindow();  // without the icon nothing else could bring it back
    }
}

void TF_Main::changeEvent(QEvent* event) {
    // The event also comes for maximising and for restoring, so the state itself is checked as
    // well.
    if (event->type() == QEvent::WindowStateChange && isMinimized()) {
        AEV_AppliMinimize();
    }
    QWidget::changeEvent(event);
}

void TF_Main::AEV_AppliMinimize() {
    if (!trayInUse_) {
        return;  // no notification area: the taskbar button is the way back
    }
    // Not from inside the state change itself.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Asked again because time has passed in the queue: the window may have been restored
            // meanwhile, or the icon may have gone.
            if (isMinimized() && trayInUse_) {
                hideToTray();
            }
        },
        Qt::QueuedConnection);
}

void TF_Main::hideToTray() {
    // Hiding without an icon would leave the user nothing to click. The minimise this causes does
    // come back through changeEvent, but AEV_AppliMinimize returns on the same flag.
    if (!trayInUse_) {
        showMinimized();
        return;
    }
    // hide(), never showMinimized(): a window hidden while minimised comes back minimised.
    hiddenToTray_ = true;
    hide();
}

void TF_Main::restoreWindow() {
    hiddenToTray_ = false;
    // Clears only the minimised bit, so a window that was maximised before comes back maximised.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TF_Main::MNI_MinimizeClick() {
    hideToTray();
}

void TF_Main::MNI_RestoreClick() {
    restoreWindow();
}

void TF_Main::MNI_ExitClick() {
    // Takes the same path as the window's close button, also when the window is hidden: closeEvent
    // runs FormClose, so a failure to stop the upload refuses the exit.
    close();
}

void TF_Main::bringToFront() {
    log_.line("window", "brought to the front by a second start");
    restoreWindow();
}

// ---- the camera, the recordings and the log

bool TF_Main::OpenWithDesktop(const QString& path) {
    // An argument, never a shell line: the path cannot become a command.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {path});
}

void TF_Main::chooseCamera(const std::string& spec) {
    // An empty spec stands for the first camera; this name is only for the log and is replaced by
    // what choose returns.
    std::string name = spec.empty() ? std::string("the first camera") : spec;
    // The function may be unset; the choice is then only logged and stored.
    if (camera_.choose) {
        try {
            name = camera_.choose(spec);
        } catch (const std::exception& e) {
            log_.line(app::LogLevel::Warning, "camera", e.what());
            ShowErrorBox(e.what());
            // Left before loaded_ is touched, so a camera that cannot be chosen is not saved as
            // the setting.
            return;
        }
    }
    log_.line("camera", "chosen: " + name);
    // Has to come before readControls, which starts from loaded_ and so takes the new source into
    // the save.
    loaded_.Camera_Source = spec;
    // Kept at once: a choice is not lost to a crash or a power cut before the close.
    static_cast<void>(session_.SaveSettings(readControls()));
    paintIndicators();
}

void TF_Main::openPath(const QString& path, const QString& what) {
    QString problem;
    if (!QFileInfo::exists(path)) {
        // The arg() with two strings fills both markers in one pass, so a path that itself
        // contains %1 stays as it is. A recording at /v/a.jpg gives "The recording /v/a.jpg is not
        // there (yet)."
        problem = tr("The %1 %2 is not there (yet).").arg(what, path);
    } else if (!open_(path)) {
        // Covers only the start of the helper program; what it does with the path afterwards is
        // not reported back.
        problem = tr("The %1 %2 cannot be opened: xdg-open cannot be started.").arg(what, path);
    }
    if (!problem.isEmpty()) {
        log_.line(app::LogLevel::Warning, "open", S(problem));
        ShowErrorBox(S(problem));
    }
}

void TF_Main::openRecordingsFolder() {
    // The folder in the session's state comes first; the text in the edit is used only while that
    // is empty.
    std::string folder = session_.state().Dest_Folder;
    if (folder.empty()) {
        folder = readControls().DED_Dest_Folder;
    }
    // A relative folder is completed from the working directory, and cleanPath resolves parts such
    // as "..", so the message names the real place.
    openPath(QDir::cleanPath(QFileInfo(Q(folder)).absoluteFilePath()), tr("recordings folder"));
}

void TF_Main::openLastFile() {
    if (!lastFile_.empty()) {
        openPath(QFileInfo(Q(lastFile_)).absoluteFilePath(), tr("recording"));
    }
}

void TF_Main::openLastFolder() {
    if (!lastFile_.empty()) {
        // absolutePath drops the file name: for /v/a.jpg it opens /v, where openLastFile opens
        // /v/a.jpg itself.
        openPath(QFileInfo(Q(lastFile_)).absolutePath(), tr("folder"));
    }
}

void TF_Main::showLog() {
    // Created at the first request and used again while it exists; as a child of this window it is
    // deleted with it at the latest.
    if (logWindow_ == nullptr) {
        logWindow_ = new LogWindow(log_, this);
    }
    logWindow_->show();
    logWindow_->raise();
    logWindow_->activateWindow();
}

}  // namespace vardeno::gui
