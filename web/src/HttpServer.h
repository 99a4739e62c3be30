#pragma once
// The HTTP(S) side of the web view on libmicrohttpd: a thread per connection, so a
// live viewer waits for its next picture in its own thread and a slow one holds
// nothing but the part it is being sent.

#include <atomic>
#include <string>

#include "web/WebConfig.h"

struct MHD_Daemon;

namespace vardeno::web {

class WebView;

class HttpServer {
  public:
    // Listens at once. Throws std::runtime_error "cannot start the web view on
    // <address>: <reason>".
    HttpServer(const WebConfig& config, WebView& view);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Runs on a connection's thread.
    const WebConfig& config() const { return config_; }
    WebView& view() { return view_; }

  private:
    WebConfig config_;
    WebView& view_;
    std::string cert_;  // PEM, held while the daemon runs
    std::string key_;
    MHD_Daemon* daemon_ = nullptr;
};

}  // namespace vardeno::web
