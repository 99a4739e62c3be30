/*
 * Tries each upload target that the settings turn on and turns the results into printed lines and
 * an exit code. The settings are loaded straight from the folder without building a Program, so a
 * recorder holding that folder's lock does not end this run with FolderInUse. Each target's test
 * turns exceptions into a failure text, so a failing FTP test does not keep the S3 test from
 * running.
 */
#include "TestUpload.h"

#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "settings/AppDir.h"
#include "settings/Settings.h"
#include "upload/FtpTarget.h"
#include "upload/S3Target.h"
#include "util/Text.h"

namespace vardeno::program {
namespace {

// What a target's test said: empty when it passed.
using Failure = std::string;

// As the window's connection test: log in and append the settings file to datas.ini.
Failure TestFtp(const settings::Controls& c, const std::string& App_Dir) {
    try {
        upload::FtpTarget target;
        target.configure({c.EDT_FTP_Server_Name, c.EDT_FTP_Login, c.EDT_FTP_Password,
                          c.EDT_FTP_TLS_Fingerprint});
        target.check(settings::SettingsFilePath(App_Dir), "datas.ini");
        // Inside the try, so an exception while closing also counts as a failed test.
        target.close();
        return {};
    } catch (const std::exception& e) {
        return e.what();
    }
}

// A small object written under the prefix and removed again.
Failure TestS3(const upload::S3Settings& s) {
    try {
        upload::S3Target target(s);
        // probe() has no result to check here: returning normally means success, and an exception
        // carries the reason.
        target.probe();
        target.close();
        return {};
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace

int TestUploads(const Options& options, std::ostream& out) {
    const std::optional<std::string> configDir =
        options.configDir.isEmpty() ? std::nullopt
                                    : std::optional<std::string>(options.configDir.toStdString());
    const std::string App_Dir = settings::ResolveAppDir(configDir);
    const std::string iniPath = settings::SettingsFilePath(App_Dir);
    // LoadControls needs this to read protected values, and it has to come from the same --config
    // choice as the folder.
    const auto protector = settings::PlatformSecretProtector(settings::SecretKeyFolder(configDir));
    settings::SettingsWarnings warnings;
    const settings::Controls c = settings::LoadControls(iniPath, *protector, &warnings);
    for (const std::string& w : warnings) {
        // Warnings go to the error stream, apart from the result lines in `out`.
        std::cerr << "vardeno: " << util::EscapeControls(w) << std::endl;
    }
    int tried = 0;
    int failed = 0;
    // The test has already run when this is called, as its result is an argument. `where` is
    // worded as a success and printed only then.
    const auto report = [&](const char* name, const std::string& where, const Failure& failure) {
        ++tried;
        if (failure.empty()) {
            out << name << ": ok, " << util::EscapeControls(where) << std::endl;
        } else {
            ++failed;
            out << name << ": failed, " << util::EscapeControls(failure) << std::endl;
        }
    };
    if (c.CKB_Use_FTP) {
        report("ftp", "logged in at " + c.EDT_FTP_Server_Name + " and appended datas.ini",
               TestFtp(c, App_Dir));
    }
    if (c.Use_S3) {
        // Filled by position, so the order must match the fields of S3Settings.
        const upload::S3Settings s{c.S3_Endpoint,   c.S3_Region,     c.S3_Bucket,     c.S3_Prefix,
                                   c.S3_Access_Key, c.S3_Secret_Key, c.S3_Path_Style, c.S3_CA_File};
        report("s3",
               "wrote and removed a test object in the bucket " + s.bucket + " at " + s.endpoint,
               TestS3(s));
    }
    // With no target on, nothing was proved, so the run does not report success.
    if (tried == 0) {
        out << "no upload target is on: set CKB_Use_FTP=1 or Use_S3=1 in " << iniPath << std::endl;
        return 1;
    }
    // One pass and one failure give tried 2, failed 1, and so exit code 1.
    return failed == 0 ? 0 : 1;
}

}  // namespace vardeno::program
