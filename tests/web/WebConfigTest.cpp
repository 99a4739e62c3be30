/*
 * Pins down how web settings become a WebConfig, which bind addresses count as loopback, and which
 * configurations are refused with which words. The first test goes through ConfigFrom with text
 * settings; the refusal table fills WebConfig directly, so its cases don't depend on that
 * conversion. An empty reason from RefusalReason means the configuration may start.
 */
#include "web/WebConfig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vardeno::web {
namespace {

using ::testing::HasSubstr;

TEST(WebConfig, ReadsTheWebKeys) {
    settings::Controls c;
    c.Web_Port = "8080";
    c.Web_Bind = " 0.0.0.0 ";
    c.Web_User = "me";
    c.Web_Password = "pw";
    c.Web_Cert_File = "/etc/cert.pem";
    c.Web_Key_File = "/etc/key.pem";
    const WebConfig config = ConfigFrom(c);
    EXPECT_EQ(8080, config.port);
    EXPECT_EQ("0.0.0.0", config.bind);
    EXPECT_TRUE(config.tls());
    EXPECT_TRUE(config.credentials());
    EXPECT_EQ("https://127.0.0.1:8080/", LocalAddress(config));

    c.Web_Bind = "";
    EXPECT_EQ("127.0.0.1", ConfigFrom(c).bind);
}

TEST(WebConfig, Loopback) {
    for (const char* bind : {"127.0.0.1", "127.8.9.10", "::1", "localhost"}) {
        EXPECT_TRUE(IsLoopback(bind)) << bind;
    }
    for (const char* bind : {"0.0.0.0", "::", "192.168.1.5", "128.0.0.1", "::2", "local", ""}) {
        EXPECT_FALSE(IsLoopback(bind)) << bind;
    }
}

TEST(WebConfig, RefusalsSayWhy) {
    struct Case {
        WebConfig config;
        const char* said;  // empty: it starts
    };
    // Each case changes a fresh config with port 8080, because port 0 means off and would let an
    // open bind without credentials pass.
    const auto with = [](auto change) {
        WebConfig c;
        c.port = 8080;
        change(c);
        return c;
    };
    const Case cases[] = {
        {with([](WebConfig&) {}), ""},
        {with([](WebConfig& c) { c.port = 0, c.bind = "0.0.0.0"; }), ""},  // off
        {with([](WebConfig& c) { c.bind = "::1"; }), ""},
        {with([](WebConfig& c) { c.user = "u", c.password = "p"; }), ""},  // loopback, plain
        {with([](WebConfig& c) {
             c.bind = "0.0.0.0", c.user = "u", c.password = "p", c.certFile = "c", c.keyFile = "k";
         }),
         ""},
        {with([](WebConfig& c) { c.port = -1; }), "Port -1 is no port number"},
        {with([](WebConfig& c) { c.port = 65536; }), "Port 65536 is no port number"},
        {with([](WebConfig& c) { c.bind = "cam.local"; }), "Bind cam.local is no IP address"},
        {with([](WebConfig& c) { c.certFile = "c"; }), "Cert_File and Key_File go together"},
        {with([](WebConfig& c) { c.keyFile = "k"; }), "Cert_File and Key_File go together"},
        {with([](WebConfig& c) { c.user = "u"; }), "the User u has no Password"},
        {with([](WebConfig& c) { c.password = "p"; }), "a Password needs its User"},
        {with([](WebConfig& c) { c.bind = "0.0.0.0"; }),
         "Bind 0.0.0.0 lets other machines in: set User and Password"},
        {with([](WebConfig& c) { c.bind = "192.168.1.5", c.certFile = "c", c.keyFile = "k"; }),
         "set User and Password"},
        {with([](WebConfig& c) { c.bind = "::", c.user = "u", c.password = "p"; }),
         "the password would cross the network in the clear: set Cert_File and Key_File"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        const std::string reason = RefusalReason(c.config);
        // Compared exactly, since HasSubstr("") matches any text and would let an unexpected
        // refusal pass.
        if (*c.said == '\0') {
            EXPECT_EQ("", reason);
        } else {
            EXPECT_THAT(reason, HasSubstr(c.said));
        }
    }
}

}  // namespace
}  // namespace vardeno::web
