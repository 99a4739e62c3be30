#pragma once
// The main window TF_Main: every control of the recorder under its own name, and
// thin handlers that copy the widgets into Controls, call the recorder core and
// paint what the core shows. Runs on the UI thread.

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QRadioButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "CameraMenu.h"
#include "ProgramLog.h"
#include "TextPost.h"
#include "Widgets.h"
#include "app/EventLog.h"
#include "app/Session.h"
#include "app/SessionObserver.h"
#include "settings/Controls.h"

namespace vardeno::gui {

class LogWindow;

class TF_Main : public QWidget, public app::ConnectionTestView, public app::SessionObserver {
    Q_OBJECT
  public:
    struct Parts {
        app::Session& session;
        program::TextPost& texts;
        QString title;  // the application title (tip, error box)
        // Whether a notification area is there; checked every second.
        std::function<bool()> trayAvailable = [] {
            return QSystemTrayIcon::isSystemTrayAvailable();
        };
        // The camera choice of the menus; empty parts leave the first camera in use.
        CameraChoice camera = {};
        // Opens a file or folder with the desktop's program for it (xdg-open); false
        // when it cannot be started.
        std::function<bool(const QString& path)> open = OpenWithDesktop;
        ProgramLog::Sink logSink = ProgramLog::Sink::File;
    };

    static bool OpenWithDesktop(const QString& path);

    // Builds every control with its design values, then runs FormCreate.
    explicit TF_Main(Parts parts);
    // Runs FormDestroy.
    ~TF_Main() override;

    settings::Controls readControls() const;
    void writeControls(const settings::Controls& controls);

    // The sequences and handlers, named after the control and the event they serve.
    void FormCreate();
    void FormActivate();
    // The close sequence; false when the close request ends in an error box.
    bool FormClose();
    void FormDestroy();
    void ApplySettings() override;
    void TMR_Refresh_IMGTimer();
    void BTN_Start_Stop_RecClick();
    void BTN_Start_Stop_Rec_DetectClick();
    void EDT_Seuil_DetectExit();
    void CKB_Use_FTPChange();
    void BTN_FTP_TestClick();
    void AEV_AppliMinimize();
    void MNI_MinimizeClick();
    void MNI_RestoreClick();
    void addLiveViewItem(const QString& address);
    void MNI_ExitClick();
    void FTP_ClientStatus(const std::string& text);
    void SetFtpFileText(const std::string& text) override;
    void ProcessPendingEvents() override;
    // The error box: critical, OK only, captioned with the application title.
    void ShowErrorBox(const std::string& text) override;
    // The same error box with Yes and No, Yes trusting the certificate.
    bool OfferToTrustCertificate(const std::string& text) override;
    void TrustCertificate(const std::string& fingerprint) override;
    // The Session's motion events, into the program's log as the headless log says them.
    void eventStarted(const app::MotionEvent& event) override;
    void eventEnded(const app::MotionEvent& event) override;
    // Switches between the notification area and the taskbar when the tray comes or goes.
    void checkTray();
    // Saves the settings controls (the close sequence's first step) when the session ends.
    void commitData();
    // Switches to the camera chosen in a menu and keeps it in the settings.
    void chooseCamera(const std::string& spec);
    void openRecordingsFolder();
    // The last recording, and its folder.
    void openLastFile();
    void openLastFolder();
    void showLog();
    // A second start on the same settings folder asked for this window.
    void bringToFront();

    bool activationDone() const { return session_.activated(); }
    bool usesTray() const { return trayInUse_; }
    const QString& title() const { return title_; }
    QSystemTrayIcon& trayIcon() { return *trayIcon_; }
    ProgramLog& log() { return log_; }
    // The picture's context menu (also the file name's).
    QMenu* pictureMenu() const { return pictureMenu_; }
    LogWindow* logWindow() const { return logWindow_; }
    const std::string& lastFile() const { return lastFile_; }

    // The controls, under their names.
    GradientPanel* PNL_Global;
    PreviewImage* IMG_WebCam;
    QLabel* IMG_New;
    QLabel* IMG_Old;
    QToolButton* BTN_Start_Stop_Rec;
    QToolButton* BTN_Start_Stop_Rec_Detect;
    ColourPanel* PNL_Rec;
    GradientPanel* PNL_Before;
    ColourPanel* PNL_Status;
    QLabel* LBL_Detect;
    QProgressBar* PGB_Coef_Correl;
    QLabel* LBL_File;
    FixedLabel* PNL_Nom_File;
    GradientPanel* PNL_FTP_Status_Main;
    ColourPanel* PNL_FTP_Status;
    FixedLabel* LBL_FTP_Status;
    FixedLabel* LBL_FTP_File;
    QLabel* LBL_Home_Page;

    QGroupBox* RGP_Mode_Start;
    QGroupBox* RGP_Rec_Launch;
    QGroupBox* GBX_Param;
    QLabel* LBL_Seuil_Detect;
    QLineEdit* EDT_Seuil_Detect;
    QLabel* LBL_Timer_Refresh;
    QLineEdit* EDT_Timer_Refresh;
    QLabel* LBL_Delay_Avant_Rec;
    QLineEdit* EDT_Delay_Avant_Rec;
    QLabel* LBL_Delay_Apres_Rec;
    QLineEdit* EDT_Delay_Apres_Rec;
    QLabel* LBL_JPG_Size;
    QComboBox* CBX_JPEG_Size;
    QGroupBox* RDG_Destination_Folder;
    FolderEdit* DED_Dest_Folder;
    QCheckBox* CKB_Use_Same_File_Name;
    QLabel* LBL_File_Name;
    QLineEdit* EDT_File_Name;
    QGroupBox* GBX_FTP_Connection;
    QCheckBox* CKB_Use_FTP;
    QToolButton* BTN_FTP_Test;
    QLabel* LBL_FTP_Server_Name;
    QLineEdit* EDT_FTP_Server_Name;
    QLabel* LBL_FTP_Login;
    QLineEdit* EDT_FTP_Login;
    QLabel* LBL_FTP_Password;
    QLineEdit* EDT_FTP_Password;

    StatusBar* STB_Main;
    ColourPanel* PNL_Status_Detect;

    QTimer* TMR_Refresh_IMG;
    QMenu* PPM_Appli;
    QAction* MNI_Minimize;
    QAction* MNI_Restore;
    QAction* MNI_Exit;
    CameraMenu* MNI_Camera;
    QAction* MNI_Open_Recordings;
    QAction* MNI_Show_Log;
    QAction* MNI_Live_View = nullptr;  // while the web view serves

  signals:
    // The close sequence has finished and the window may go: the program ends.
    void closed();

  protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void buildLeftColumn();
    void buildRightColumn();
    void buildStatusBar();
    void buildComponents();
    void buildMenus();
    void hookLog();
    void openPath(const QString& path, const QString& what);
    void requestActivation();
    void applyView(const app::AppliedSettings& applied);
    void paintIndicators();
    // The tray icon and its tip from the core's health.
    void paintHealth();
    void showFtpStatus();
    void hideToTray();
    void restoreWindow();
    int selected(const QButtonGroup* group) const;
    void select(QButtonGroup* group, int index);

    app::Session& session_;
    program::TextPost& texts_;
    // The settings as loaded (and a trusted certificate): readControls() starts from
    // them, so the keys without a widget are saved unchanged.
    settings::Controls loaded_;
    QString title_;
    std::function<bool()> trayAvailable_;
    CameraChoice camera_;
    std::function<bool(const QString&)> open_;
    ProgramLog log_;
    app::EventLog events_;
    QElapsedTimer clock_;  // the event log's time
    QTimer* backlogTimer_ = nullptr;
    QMenu* pictureMenu_ = nullptr;
    LogWindow* logWindow_ = nullptr;
    std::string lastFile_;  // the last recording written, full path
    QButtonGroup* recordingButtons_ = nullptr;
    QButtonGroup* modeStartItems_ = nullptr;
    QButtonGroup* recLaunchItems_ = nullptr;
    QSystemTrayIcon* trayIcon_ = nullptr;
    struct TrayLook {
        app::Activity activity;
        bool warning;
        friend bool operator==(const TrayLook&, const TrayLook&) = default;
    };
    std::optional<TrayLook> trayLook_;  // what the icon shows now
    QTimer* trayCheck_ = nullptr;
    EditKeys* editKeys_ = nullptr;
    bool trayInUse_ = false;
    std::string ftpStatus_ = "no status available ...";  // the last text of the FTP side
    std::int64_t shownBacklog_ = 0;                      // the backlog LBL_FTP_Status shows
    bool activationQueued_ = false;
    bool closing_ = false;
    bool inSessionClose_ = false;  // the session's close sequence is under way
    bool hiddenToTray_ = false;
};

}  // namespace vardeno::gui
