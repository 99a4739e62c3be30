#pragma once
// What the settings controls of the window hold, as plain values: the settings
// file loads into it and saves from it, the window copies it to and from its
// widgets, and ApplySettings turns it into the recorder state. The defaults are
// the window's design values, before any setting is loaded.

#include <string>

namespace vardeno::settings {

struct Controls {
    int RGP_Rec_Launch = -1;  // selected item, -1 for none
    int RGP_Mode_Start = -1;
    std::string DED_Dest_Folder;
    std::string EDT_Seuil_Detect = "0";  // numeric edits hold their text as typed
    std::string EDT_Timer_Refresh = "0";
    std::string EDT_Delay_Avant_Rec = "0";
    std::string EDT_Delay_Apres_Rec = "0";
    int CBX_JPEG_Size = -1;  // selected item, -1 for none
    bool CKB_Use_FTP = false;
    bool CKB_Use_Same_File_Name = false;
    std::string EDT_File_Name = "Img_";
    std::string EDT_FTP_Server_Name;
    std::string EDT_FTP_Login;
    std::string EDT_FTP_Password;
    // No control of its own: the connection test's offer to trust a server fills it.
    std::string EDT_FTP_TLS_Fingerprint;
    // The storage limits: settings-file keys without a control of the window.
    std::string Keep_Days = "0";       // days of recordings kept; 0 keeps them all
    std::string Min_Free_MB = "1024";  // free space kept on the destination's disk; 0: none
    // The web view: settings-file keys without a control of the window.
    std::string Web_Port = "0";  // 0: no web server
    std::string Web_Bind = "127.0.0.1";
    std::string Web_User;
    std::string Web_Password;   // stored protected, as the FTP password
    std::string Web_Cert_File;  // HTTPS with both, plain HTTP with neither
    std::string Web_Key_File;
    // The detection settings: settings-file keys without a control of the window.
    std::string Detection_Method = "diagonal";  // diagonal or regions
    std::string Min_Frames = "1";               // new frames in a row above the threshold to start
    std::string Mask;  // x1,y1,x2,y2;... in percent, ignored by the detector
    // The camera the window's menus chose, as --source takes it; empty for the first camera.
    std::string Camera_Source;

    friend bool operator==(const Controls&, const Controls&) = default;
};

}  // namespace vardeno::settings
