#pragma once
// The web view: an HTTP(S) server in the recorder's process with the live picture,
// the recordings and the recorder's health. It watches the session as an observer:
// each call copies what it needs and returns, and the server's own threads do the
// rest, so the frame tick never waits for a viewer. Built only while the server is
// on: with it off nothing of it exists.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/RecordedPicture.h"
#include "app/Session.h"
#include "app/SessionObserver.h"
#include "upload/UploadQueue.h"
#include "util/Clock.h"
#include "web/LiveFeed.h"
#include "web/Pages.h"
#include "web/WebConfig.h"

namespace vardeno::web {

struct WebViewParts {
    WebConfig config;
    std::string version;
    util::WallClock& wall;
    // Read on the UI thread at each status call: where the recordings are.
    std::function<std::string()> destination;
    // The frame tick's time, read likewise; none when unset.
    std::function<app::TickTime()> tickTime;
    // The upload worker's counts of this run (atomics it writes); none when unset. Not owned.
    const upload::UploadShared* uploads = nullptr;
};

class HttpServer;

class WebView final : public app::SessionObserver, public app::PictureObserver {
  public:
    // Starts the server. Throws std::runtime_error saying why it cannot: the settings'
    // refusal, a port in use, a certificate that cannot be read.
    explicit WebView(WebViewParts parts);
    ~WebView() override;
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    // Where a browser on this machine finds the live view.
    std::string address() const;

    // The observer's calls, on the UI thread.
    void frameArrived(const frame::Frame& frame) override;
    void frameRecorded(const app::RecordedPicture& picture) override;
    void fileNamed(const app::NamedFile& file) override;
    void statusChanged(const app::StatusView& status) override;
    void faultChanged(app::Fault fault, const std::string& text) override;

    // The server's threads.
    StatusSnapshot snapshot();
    std::string destination();
    LiveFeed& feed() { return feed_; }

  private:
    // Runs on a server or the feed's thread: the sizes of the files named since.
    void measureFiles();

    WebViewParts parts_;
    bool framesSeen_ = false;  // UI thread

    std::mutex mutex_;  // the UI thread writes, the server's threads read
    StatusSnapshot board_;
    std::string destination_;
    std::vector<std::string> unmeasured_;  // files named whose size is not counted yet
    std::deque<double> tickSeconds_;       // the recent ticks
    std::uint64_t ticksSeen_ = 0;

    LiveFeed feed_;
    std::unique_ptr<HttpServer> server_;  // last: its threads stop before the rest goes
};

}  // namespace vardeno::web
