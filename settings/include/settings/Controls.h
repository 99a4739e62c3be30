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
    // Events out, keys without a control too: the commands run on events (empty: none)
    // and the MQTT broker (no host: off).
    std::string On_Event_Start;
    std::string On_Event_End;
    std::string On_File;
    std::string On_Fault;
    std::string MQTT_Host;
    std::string MQTT_Port = "0";  // 0: 1883, or 8883 with TLS
    bool MQTT_TLS = false;
    std::string MQTT_CA_File;  // empty: the system's authorities
    std::string MQTT_User;
    std::string MQTT_Password;
    std::string MQTT_Topic;  // the loaded default is DefaultMqttTopic()
    bool MQTT_Discovery = true;
    // The object store, [s3]: settings-file keys without a control of the window either.
    bool Use_S3 = false;
    std::string S3_Endpoint;  // "https://s3.example.com", "http://127.0.0.1:7480"
    std::string S3_Region = "us-east-1";
    std::string S3_Bucket;
    std::string S3_Prefix;  // first part of the object keys; the host name by default
    std::string S3_Access_Key;
    std::string S3_Secret_Key;  // stored protected, as the FTP password
    bool S3_Path_Style = true;  // endpoint/bucket/key rather than bucket.endpoint/key
    std::string S3_CA_File;     // a CA trusted besides the system's; empty for none
    // What is drawn into a saved picture: settings-file keys without a control of the window.
    std::string Pre_Capture = "0";  // new frames before a motion event's trigger saved with it
    std::string Timestamp;          // strftime format burned in; empty: none
    std::string Privacy;            // x1,y1,x2,y2;... in percent, filled black everywhere
    // FTP sessions at once while a backlog waits ([ftp]; 1: one session, as always).
    std::string Max_Connections = "3";

    friend bool operator==(const Controls&, const Controls&) = default;
};

}  // namespace vardeno::settings
