#pragma once
// The web view's settings as the [web] section holds them, and the rules that keep
// a password off the network in the clear.

#include <cstdint>
#include <string>
#include <string_view>

#include "settings/Controls.h"

namespace vardeno::web {

struct WebConfig {
    int port = 0;  // 0: no server
    std::string bind = "127.0.0.1";
    std::string user;
    std::string password;
    std::string certFile;  // PEM; HTTPS with both, plain HTTP with neither
    std::string keyFile;

    bool tls() const { return !certFile.empty(); }
    bool credentials() const { return !user.empty() || !password.empty(); }
};

WebConfig ConfigFrom(const settings::Controls& controls);

// 127.0.0.0/8, ::1 and "localhost": only this machine reaches it.
bool IsLoopback(std::string_view bind);

// Why the server may not start with these settings, as a sentence; empty when it may.
// Off (port 0) is no refusal.
std::string RefusalReason(const WebConfig& config);

// The address a browser on this machine opens: "http://127.0.0.1:8080/".
std::string LocalAddress(const WebConfig& config);

}  // namespace vardeno::web
