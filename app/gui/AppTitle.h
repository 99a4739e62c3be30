#pragma once
// The application title: the notification-area tip and the error box caption.

#include <string>
#include <string_view>

namespace vardeno::gui {

// The program file's name without its folder, cut at its first dot, with the first
// character upper-cased and every other one lower-cased: "vardeno" gives
// "Vardeno", "MyRecorder.exe" "Myrecorder", "Rec.Test.exe" "Rec". ASCII case only.
std::string AppTitle(std::string_view programPath);

}  // namespace vardeno::gui
