/*
 * Builds the web server's configuration from the settings, decides whether it may be used, and
 * gives the address at which this machine reaches it. RefusalReason holds the rules: an address
 * beyond loopback needs credentials and TLS. It expects the trimmed values that ConfigFrom
 * produces.
 */
#include "web/WebConfig.h"

#include <arpa/inet.h>

#include <array>

#include "util/Text.h"

namespace vardeno::web {
namespace {

std::string Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

WebConfig ConfigFrom(const settings::Controls& controls) {
    WebConfig config;
    config.port = util::NumericEditValue(controls.Web_Port);
    config.bind = Trim(controls.Web_Bind);
    // A blank setting falls back to loopback, so opening the server to other machines takes an
    // explicit address.
    if (config.bind.empty()) {
        config.bind = "127.0.0.1";
    }
    // User and password are not trimmed, since spaces may belong to them; a password of one space
    // counts as set.
    config.user = controls.Web_User;
    config.password = controls.Web_Password;
    config.certFile = Trim(controls.Web_Cert_File);
    config.keyFile = Trim(controls.Web_Key_File);
    return config;
}

bool IsLoopback(std::string_view bind) {
    if (bind == "localhost") {
        return true;
    }
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string text(bind);
    std::array<unsigned char, 16> address{};
    if (inet_pton(AF_INET, text.c_str(), address.data()) == 1) {
        return address[0] == 127;
    }
    if (inet_pton(AF_INET6, text.c_str(), address.data()) == 1) {
        constexpr std::array<unsigned char, 16> kLoopback{0, 0, 0, 0, 0, 0, 0, 0,
                                                          0, 0, 0, 0, 0, 0, 0, 1};
        // Comparing the parsed bytes makes "0:0:0:0:0:0:0:1" equal to "::1".
        return address == kLoopback;
    }
    return false;
}

std::string RefusalReason(const WebConfig& c) {
    // Port 0 means off, so half-filled settings are no reason to refuse.
    if (c.port == 0) {
        return {};
    }
    if (c.port < 0 || c.port > 65535) {
        return "Port " + std::to_string(c.port) + " is no port number (1 to 65535, or 0 for off)";
    }
    std::array<unsigned char, 16> address{};
    if (c.bind != "localhost" && inet_pton(AF_INET, c.bind.c_str(), address.data()) != 1 &&
        inet_pton(AF_INET6, c.bind.c_str(), address.data()) != 1) {
        return "Bind " + c.bind +
               " is no IP address (127.0.0.1, 0.0.0.0, ::1, or an address of this machine)";
    }
    // The two differ when exactly one file is set.
    if (c.certFile.empty() != c.keyFile.empty()) {
        return "Cert_File and Key_File go together: both for HTTPS, or neither for plain HTTP";
    }
    if (c.user.empty() != c.password.empty()) {
        return c.user.empty() ? "a Password needs its User"
                              : "the User " + c.user + " has no Password";
    }
    if (!IsLoopback(c.bind)) {
        if (!c.credentials()) {
            return "Bind " + c.bind +
                   " lets other machines in: set User and Password in the [web] section first";
        }
        if (!c.tls()) {
            return "Bind " + c.bind +
                   " lets other machines in, and the password would cross the network in the "
                   "clear: set Cert_File and Key_File for HTTPS first";
        }
    }
    return {};
}

std::string LocalAddress(const WebConfig& c) {
    std::string host = c.bind;
    // The wildcard addresses are for listening, not for connecting, so the matching loopback
    // address stands in.
    if (host == "0.0.0.0" || host == "localhost") {
        host = "127.0.0.1";
    } else if (host == "::") {
        host = "::1";
    }
    if (host.find(':') != std::string::npos) {
        host = "[" + host + "]";
    }
    return std::string(c.tls() ? "https" : "http") + "://" + host + ":" + std::to_string(c.port) +
           "/";
}

}  // namespace vardeno::web
