/*
 * Publishes the recorder's state, motion, snapshots and events to an MQTT broker and takes mode
 * commands back. The UI thread's calls only copy data into members guarded by mutex_; one thread
 * running loop() makes the connection, publishes and reads. That thread moves between Waiting,
 * Connecting and Connected, and a failure on the way leads back to Waiting with a time for the
 * next try. The library's callbacks mostly set flags, which loop() acts on after mosquitto_loop
 * has returned. Events stay queued until the broker confirms them or they grow too old, so they
 * outlive a lost connection.
 */
#include "events/Mqtt.h"

#include <mosquitto.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "util/Files.h"
#include "util/Text.h"

namespace vardeno::events {
namespace {

using Clock = std::chrono::steady_clock;

// While connected the library is given this long to read and write before the thread
// looks at what the UI thread handed over.
constexpr int kLoopMs = 100;
// By MQTT's rule the broker gives up a client that is silent for one and a half times this, 45 s,
// and then publishes its will.
constexpr int kKeepAliveSeconds = 30;

// At the close the "offline" and the disconnect get this long to go out.
constexpr std::chrono::milliseconds kCloseWait{2000};
// A picture larger than this is not published.
constexpr std::uint64_t kSnapshotMax = 16u << 20;

// The library's start-up is for the whole process, so this flag is shared by all MqttOut objects.
std::once_flag libraryStarted;

// CONNACK codes of MQTT 3.1.1 that say the user name or password is not accepted.
bool LoginRefused(int rc) {
    return rc == 4 || rc == 5;
}

// For MOSQ_ERR_ERRNO the cause is in errno, so call this before anything else that may change
// errno, such as destroying the client.
std::string Reason(int rc) {
    if (rc == MOSQ_ERR_ERRNO) {
        return std::strerror(errno);
    }
    return mosquitto_strerror(rc);
}

// The address families `host` resolves to, in the resolver's order, each once; none when
// it does not resolve (the library then says why).
std::vector<int> AddressFamilies(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver would list each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) {
        return {};
    }
    std::vector<int> families;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if ((a->ai_family == AF_INET || a->ai_family == AF_INET6) &&
            std::find(families.begin(), families.end(), a->ai_family) == families.end()) {
            families.push_back(a->ai_family);
        }
    }
    ::freeaddrinfo(found);
    return families;
}

const char* FamilyName(int family) {
    return family == AF_INET6 ? "IPv6" : "IPv4";
}

// Why the socket of a connection under way is dead, if it is. The library takes a refused
// connection in its TLS handshake for one to try again, for ever and without a word.
std::optional<std::string> ClosedWhileConnecting(int fd) {
    // A negative descriptor means the library has no socket at the moment, which says nothing
    // about a failure.
    if (fd < 0) {
        return std::nullopt;
    }
    // The zero timeout makes this a look, not a wait. POLLERR and POLLHUP are reported without
    // being asked for, and a connection still under way shows neither, so it gives nullopt.
    pollfd watched{.fd = fd, .events = POLLOUT, .revents = 0};
    if (::poll(&watched, 1, 0) != 1 || (watched.revents & (POLLERR | POLLHUP)) == 0) {
        return std::nullopt;
    }
    // SO_ERROR holds the error of a connect that failed in the background, and reading it clears
    // it. A hang-up can leave it at 0, hence the general text below.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error != 0) {
        return std::strerror(error);
    }
    return "the connection was refused or closed before the broker answered";
}

}  // namespace

void MqttOut::MosquittoFree::operator()(mosquitto* m) const noexcept {
    mosquitto_destroy(m);
}

// Starts the thread as the last step, because loop() uses the members set before it. retryAt_ is
// already due, so the first attempt is made at once.
MqttOut::MqttOut(MqttSettings settings, LogSink log, std::function<app::RecordMode()> mode,
                 std::function<void(app::RecordMode)> setMode, MqttTiming timing)
    : settings_(std::move(settings)),
      timing_(timing),
      log_(std::move(log)),
      mode_(std::move(mode)),
      setMode_(std::move(setMode)),
      retryAt_(Clock::now()),
      retryDelay_(timing_.firstRetry) {
    // A port of 0 or less means the usual one: 8883 with TLS, 1883 without.
    if (settings_.port <= 0) {
        settings_.port = settings_.tls ? 8883 : 1883;
    }
    std::call_once(libraryStarted, [] { mosquitto_lib_init(); });
    thread_ = std::thread(&MqttOut::loop, this);
}

// Blocks until loop() has ended, including its closing messages. While connected the thread sees
// stop_ only between two library calls, since wake_ interrupts just the wait for a retry.
MqttOut::~MqttOut() {
    {
        // Set under the lock so that the thread cannot miss it between testing the predicate and
        // going to sleep.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

std::string MqttOut::where() const {
    return settings_.host + ":" + std::to_string(settings_.port);
}

// Called from the MQTT thread, also from inside the library's callbacks, so the log sink runs
// there.
void MqttOut::tell(LogLevel level, const std::string& text) {
    if (log_) {
        log_(level, "mqtt", text);
    }
}

// ---- the UI thread's calls: copies only

void MqttOut::statusChanged(const app::StatusView& status) {
    // The mode is asked for before the lock is taken, so the callback never runs with mutex_ held.
    const app::RecordMode mode = mode_ ? mode_() : app::RecordMode::Off;
    std::lock_guard lock(mutex_);
    if (!state_) {
        state_.emplace();
    }
    state_->mode = mode;
    state_->status = status;
    // The text comes separately through faultChanged(); dropping it here keeps an old fault's
    // words from being shown with a later fault.
    if (status.health.fault == app::Fault::None) {
        state_->faultText.clear();
    }
}

void MqttOut::faultChanged(app::Fault /*fault*/, const std::string& text) {
    std::lock_guard lock(mutex_);
    if (!state_) {
        state_.emplace();
    }
    state_->faultText = text;
}

// Under the lock. While the broker is away the old ones go here already, so the queue
// holds at most the last 10 minutes' events.
void MqttOut::queueEvent(const app::MotionEvent& event) {
    const auto now = Clock::now();
    // New events go in at the back, so the front is the oldest and the search can stop at the
    // first one young enough. expired_ is only counted here; publishDue() reports it.
    while (!events_.empty() && now - events_.front().queued > timing_.eventsKept) {
        events_.pop_front();
        ++expired_;
    }
    // The message id stays empty until the library accepts the message. The serial identifies the
    // entry meanwhile, as positions in the queue shift.
    events_.push_back({settings_.topic + "/event", EventJson(event), now, {}, ++lastSerial_});
}

void MqttOut::eventStarted(const app::MotionEvent& event) {
    {
        std::lock_guard lock(mutex_);
        queueEvent(event);
        // Marks the event as still wanting a picture. The first file named for it takes the mark
        // away, so an event gives at most one snapshot.
        awaitingSnapshot_.emplace_back(event.number, event.folder);
        ++openEvents_;
        motion_ = true;
        motionDirty_ = true;
    }
    wake_.notify_all();
}

void MqttOut::eventEnded(const app::MotionEvent& event) {
    {
        std::lock_guard lock(mutex_);
        queueEvent(event);
        // An event that ends without a named file gives up its snapshot.
        std::erase(awaitingSnapshot_, std::pair(event.number, event.folder));
        // Motion goes off only when no event is open: with two overlapping events the first end
        // leaves the count at 1 and motion on, the second brings it to 0. motion_ keeps the latest
        // value only, so a start and an end between two publishes send just OFF.
        openEvents_ = std::max(0, openEvents_ - 1);
        if (openEvents_ == 0) {
            motion_ = false;
            motionDirty_ = true;
        }
    }
    wake_.notify_all();
}

void MqttOut::fileNamed(const app::NamedFile& file) {
    // Number 0 stands for a file outside any event.
    if (file.event == 0) {
        return;
    }
    std::lock_guard lock(mutex_);
    const auto it = std::find(awaitingSnapshot_.begin(), awaitingSnapshot_.end(),
                              std::pair(file.event, file.eventFolder));
    if (it != awaitingSnapshot_.end()) {
        awaitingSnapshot_.erase(it);
        // Replaces a path that has not been published yet; only the newest picture goes out.
        snapshotPath_ = file.path;
    }
}

// ---- the MQTT thread

void MqttOut::setPhase(Phase phase) {
    phase_ = phase;
}

// Runs until stop_ is set. phase_, client_ and the retry fields are used without the lock because,
// once the thread runs, only this thread touches them.
void MqttOut::loop() noexcept {
    while (true) {
        if (phase_ == Phase::Waiting) {
            std::unique_lock lock(mutex_);
            // The predicate looks at stop_ alone, so the notifications of new events do not cut
            // the wait for the next attempt short.
            wake_.wait_until(lock, retryAt_, [this] { return stop_; });
            if (stop_) {
                break;
            }
            if (Clock::now() < retryAt_) {
                continue;
            }
            // Resolving the host and connecting can take long, and the UI thread's calls need this
            // lock.
            lock.unlock();
            if (std::exchange(nextFamily_, false)) {
                connectFamily();
            } else {
                connect();
            }
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            if (stop_) {
                break;
            }
        }
        const int rc = mosquitto_loop(client_.get(), kLoopMs, 1);
        // Tested before lost_ and rc, because a refusal may also end the connection and would then
        // be told as a plain loss. The client can be destroyed here as the callback has returned.
        if (refused_) {
            refused_ = false;
            lost_ = false;
            client_.reset();
            // A wrong login is not likely to mend itself, so it is told once and retried at its
            // own steady interval, leaving the growing retryDelay_ alone.
            if (LoginRefused(refusedCode_)) {
                if (!loginRefusedTold_) {
                    loginRefusedTold_ = true;
                    tell(LogLevel::Warning, "cannot log in to " + where() + ": " +
                                                mosquitto_connack_string(refusedCode_) +
                                                "; check User and Password in [mqtt] (trying "
                                                "again every " +
                                                std::to_string(timing_.loginRetry.count() / 1000) +
                                                " s)");
                }
                ++failures_;
                retryAt_ = Clock::now() + timing_.loginRetry;
                setPhase(Phase::Waiting);
            } else {
                failed(mosquitto_connack_string(refusedCode_), false);
            }
            continue;
        }
        if (lost_ || rc != MOSQ_ERR_SUCCESS) {
            const bool wasConnected = phase_ == Phase::Connected;
            lost_ = false;
            // The text is made before client_.reset(), as Reason() may read errno.
            std::string reason = rc != MOSQ_ERR_SUCCESS ? Reason(rc) : "the broker closed it";
            if (!lastError_.empty()) {
                reason += " (" + lastError_ + ")";
            }
            client_.reset();
            // A working connection that broke starts a new round of attempts after a delay; one
            // that never got through first moves on to the host's other address family.
            if (wasConnected) {
                failed(reason, true);
            } else {
                familyFailed(reason);
            }
            continue;
        }
        // The first turn after a connection does the full set-up in connected(); later turns send
        // only what is due.
        if (phase_ == Phase::Connected && std::exchange(connectedNow_, false)) {
            connected();
        } else if (phase_ == Phase::Connected) {
            publishDue(false);
        } else if (const auto closed = ClosedWhileConnecting(mosquitto_socket(client_.get()))) {
            client_.reset();
            familyFailed(*closed);
        } else if (Clock::now() - connectStarted_ > timing_.connectWait) {
            // The library itself would wait for ever.
            client_.reset();
            familyFailed("no answer within " + std::to_string(timing_.connectWait.count() / 1000) +
                         " s");
        }
    }
    // The close: what is due goes out, then "offline", then the disconnect.
    if (client_ && phase_ == Phase::Connected) {
        publishDue(false);
        // A broker discards the will after an orderly disconnect, so "offline" has to be sent
        // explicitly.
        publish(settings_.topic + "/availability", "offline", true);
        mosquitto_disconnect(client_.get());
        // The loop ends early when the library reports an error, as it does once the connection is
        // gone.
        const auto until = Clock::now() + kCloseWait;
        while (Clock::now() < until &&
               mosquitto_loop(client_.get(), kLoopMs, 1) == MOSQ_ERR_SUCCESS) {
        }
    }
    client_.reset();
}

// Begins a round: the host is resolved afresh each time, so a changed address is picked up. With
// no family found connectFamily() still runs, to get the library's own error.
void MqttOut::connect() {
    families_ = AddressFamilies(settings_.host);
    family_ = 0;
    familyReasons_.clear();
    connectFamily();
}

// Collects one reason per family and calls failed() only after the last. With IPv6 and IPv4 both
// refused the text is "over IPv6: ...; over IPv4: ...". An empty or single-entry list is never
// indexed and goes straight to failed().
void MqttOut::familyFailed(const std::string& reason) {
    if (families_.size() > 1) {
        familyReasons_ += (familyReasons_.empty() ? "" : "; ") + std::string("over ") +
                          FamilyName(families_[family_]) + ": " + reason;
    } else {
        familyReasons_ = reason;
    }
    if (family_ + 1 < families_.size()) {
        // Straight away, from the loop, and not yet a failure to tell.
        ++family_;
        // Going through Waiting with a time already due lets loop() look at stop_ between the two
        // families.
        nextFamily_ = true;
        retryAt_ = Clock::now();
        setPhase(Phase::Waiting);
    } else {
        failed(familyReasons_, false);
    }
}

void MqttOut::connectFamily() {
    lastError_.clear();
    // A broker allows one connection per client id and drops the older one, so two recorders need
    // topics that differ after NodeId(). The session is a clean one: the broker keeps no
    // subscription from before.
    const std::string id = "vardeno_" + NodeId(settings_.topic);
    client_.reset(mosquitto_new(id.c_str(), true, this));
    if (!client_) {
        failed(std::string("cannot make a client: ") + std::strerror(errno), false);
        return;
    }
    mosquitto* m = client_.get();
    mosquitto_connect_callback_set(m, &MqttOut::onConnect);
    mosquitto_disconnect_callback_set(m, &MqttOut::onDisconnect);
    mosquitto_publish_callback_set(m, &MqttOut::onPublish);
    mosquitto_message_callback_set(m, &MqttOut::onMessage);
    mosquitto_log_callback_set(m, &MqttOut::onLog);
    const std::string availability = settings_.topic + "/availability";
    // The will has to be set before connecting. It is retained, with QoS 1, and 7 is the length of
    // "offline".
    int rc = mosquitto_will_set(m, availability.c_str(), 7, "offline", 1, true);
    // Each step runs only if the one before succeeded, so rc keeps the first error.
    if (rc == MOSQ_ERR_SUCCESS && !settings_.user.empty()) {
        rc = mosquitto_username_pw_set(
            m, settings_.user.c_str(),
            settings_.password.empty() ? nullptr : settings_.password.c_str());
    }
    if (rc == MOSQ_ERR_SUCCESS && settings_.tls) {
        if (settings_.caFile.empty()) {
            rc = mosquitto_int_option(m, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        } else {
            rc = mosquitto_tls_set(m, settings_.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
        }
        if (rc == MOSQ_ERR_SUCCESS) {
            // The broker's certificate is checked against the authorities and the host name.
            rc = mosquitto_tls_opts_set(m, 1, "tlsv1.2", nullptr);
        }
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        std::string reason = Reason(rc);
        if (!lastError_.empty()) {
            reason += " (" + lastError_ + ")";
        }
        client_.reset();
        // A bad setting, such as an unreadable CA file, would fail the same way for the other
        // family, so this skips familyFailed().
        failed(reason, false);
        return;
    }
    {
        // The library's connection under way takes the host's first address that does not
        // fail at once and never tries the next (localhost as ::1 with a broker on
        // 127.0.0.1 only): a wildcard of one family to bind to keeps it to that family.
        const char* bindTo = nullptr;
        if (families_.size() > 1) {
            bindTo = families_[family_] == AF_INET6 ? "::" : "0.0.0.0";
        }
        // Returns before the connection stands; the outcome shows up in loop() through the
        // callbacks, the socket check or the time limit.
        rc = mosquitto_connect_bind_async(m, settings_.host.c_str(), settings_.port,
                                          kKeepAliveSeconds, bindTo);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        std::string reason = Reason(rc);
        if (!lastError_.empty()) {
            reason += " (" + lastError_ + ")";
        }
        client_.reset();
        familyFailed(reason);
        return;
    }
    connectStarted_ = Clock::now();
    setPhase(Phase::Connecting);
}

// Plans the next attempt and tells only the first failure of an outage. With a first retry of 5 s
// and a longest of 60 s the waits are 5, 10, 20, 40 and then 60 s. After a loss failures_ is above
// 0, so the failed attempts that follow stay quiet until onConnect() sets it back.
void MqttOut::failed(const std::string& reason, bool lost) {
    if (lost) {
        tell(LogLevel::Warning, "lost the connection to " + where() + ": " + reason +
                                    "; trying again in " +
                                    std::to_string(timing_.firstRetry.count() / 1000) + " s");
        retryDelay_ = timing_.firstRetry;
    } else if (failures_ == 0) {
        tell(LogLevel::Warning, "cannot connect to " + where() + ": " +
                                    util::EscapeControls(reason) + "; trying again in " +
                                    std::to_string(retryDelay_.count() / 1000) +
                                    " s, then less often, up to every " +
                                    std::to_string(timing_.longestRetry.count() / 1000) + " s");
    }
    ++failures_;
    retryAt_ = Clock::now() + retryDelay_;
    retryDelay_ = std::min(retryDelay_ * 2, timing_.longestRetry);
    setPhase(Phase::Waiting);
}

void MqttOut::publish(const std::string& topic, const std::string& payload, bool retain, int* mid) {
    const int rc = mosquitto_publish(client_.get(), mid, topic.c_str(),
                                     static_cast<int>(payload.size()), payload.data(), 1, retain);
    // A missing connection is not told here; loop() notices and reports it.
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN) {
        tell(LogLevel::Warning, "cannot publish " + topic + ": " + Reason(rc));
    }
}

// `all`: a new connection, where every retained topic goes out again.
void MqttOut::publishDue(bool all) {
    std::optional<StateInputs> state;
    std::optional<bool> motion;
    std::optional<std::string> snapshotPath;
    std::vector<std::pair<std::size_t, Message>> sending;
    std::size_t expired = 0;
    {
        std::lock_guard lock(mutex_);
        state = state_;
        if (motionDirty_ || all) {
            motion = motion_;
            motionDirty_ = false;
        }
        snapshotPath = std::exchange(snapshotPath_, std::nullopt);
        const auto now = Clock::now();
        // The age limit is applied here too, since queueEvent() runs only when an event comes.
        while (!events_.empty() && now - events_.front().queued > timing_.eventsKept) {
            events_.pop_front();
            ++expired_;
        }
        expired = std::exchange(expired_, 0);
    }
    if (expired > 0) {
        tell(LogLevel::Warning, "dropped " + std::to_string(expired) +
                                    " event messages older than " +
                                    std::to_string(timing_.eventsKept.count() / 60000) +
                                    " minutes that could not be sent");
    }
    if (motion) {
        publish(settings_.topic + "/motion", *motion ? "ON" : "OFF", true);
    }
    if (snapshotPath) {
        try {
            const std::optional<util::InputFile> file = util::OpenForReadingIfAny(*snapshotPath);
            // The size is checked before the file is read into memory. If the picture is missing,
            // too large or unreadable, the previous snapshot_ stays for the next connection.
            if (file && file->size() <= kSnapshotMax) {
                snapshot_ = util::ReadWholeFile(*snapshotPath);
                all = true;  // publishes it below with the others
            }
        } catch (const std::exception& e) {
            tell(LogLevel::Warning, std::string("no snapshot: ") + e.what());
        }
    }
    if (all && !snapshot_.empty()) {
        publish(settings_.topic + "/snapshot", snapshot_, true);
    }
    // Event messages in order, each until the broker has it. The library is never called
    // with the lock held: its callbacks take the lock inside its own.
    std::vector<Message> unsent;
    {
        // An entry with an id is already with the library and waits for onPublish(); sending it
        // again would double it.
        std::lock_guard lock(mutex_);
        for (const Message& message : events_) {
            if (!message.mid) {
                unsent.push_back(message);
            }
        }
    }
    for (Message& message : unsent) {
        int mid = 0;
        if (mosquitto_publish(client_.get(), &mid, message.topic.c_str(),
                              static_cast<int>(message.payload.size()), message.payload.data(), 1,
                              false) == MOSQ_ERR_SUCCESS) {
            std::lock_guard lock(mutex_);
            // Looked up by serial, because the UI thread may have added or dropped entries while
            // the lock was free. If the library refused the message its id stays empty and the
            // next call tries again.
            for (Message& queued : events_) {
                if (queued.serial == message.serial) {
                    queued.mid = mid;
                }
            }
        }
    }
    if (state) {
        const std::string json = StateJson(*state);
        const std::string key = StateKey(*state);
        const auto now = Clock::now();
        // A new key goes out at once, while other differences wait for stateEvery. If only the
        // change figure moves from 0.12 to 0.15 the key is the same, so the message waits; a new
        // mode does not.
        if (all || key != publishedKey_ ||
            (json != publishedState_ && now - stateAt_ >= timing_.stateEvery)) {
            publish(settings_.topic + "/state", json, true);
            publishedState_ = json;
            publishedKey_ = key;
            stateAt_ = now;
        }
    }
}

// ---- the library's callbacks, on the MQTT thread inside mosquitto_loop

void MqttOut::onConnect(mosquitto* /*m*/, void* self, int rc) {
    auto& out = *static_cast<MqttOut*>(self);
    if (rc != 0) {
        out.refused_ = true;
        out.refusedCode_ = rc;
        return;
    }
    if (out.failures_ > 0) {
        out.tell(LogLevel::Info, "connected to " + out.where() + " again after " +
                                     std::to_string(out.failures_) + " failed attempts");
    } else {
        out.tell(LogLevel::Info, "connected to " + out.where() + " as " + out.settings_.topic);
    }
    out.failures_ = 0;
    out.loginRefusedTold_ = false;
    out.retryDelay_ = out.timing_.firstRetry;
    out.setPhase(Phase::Connected);
    // Published once the library's loop has returned: never from inside its callback.
    out.connectedNow_ = true;
}

// Subscribes on every connection because a clean session starts without subscriptions, and
// replaces the retained "offline" with "online".
void MqttOut::connected() {
    const std::string set = settings_.topic + "/set/mode";
    mosquitto_subscribe(client_.get(), nullptr, set.c_str(), 1);
    publish(settings_.topic + "/availability", "online", true);
    if (settings_.discovery) {
        for (const auto& [topic, config] : DiscoveryConfigs(settings_.topic, settings_.version)) {
            publish(topic, config, true);
        }
    }
    {
        // What the last connection did not confirm goes again.
        std::lock_guard lock(mutex_);
        // Ids belong to the client that gave them out; kept, they could match another message of
        // the new client. An event whose confirmation was lost may therefore reach the broker
        // twice.
        for (Message& message : events_) {
            message.mid.reset();
        }
    }
    publishDue(true);
}

void MqttOut::onDisconnect(mosquitto* /*m*/, void* self, int /*rc*/) {
    static_cast<MqttOut*>(self)->lost_ = true;
}

// Called for every confirmed message. Ids of state, motion and other topics match no queue entry
// and are ignored, and an entry without an id never matches.
void MqttOut::onPublish(mosquitto* /*m*/, void* self, int mid) {
    auto& out = *static_cast<MqttOut*>(self);
    std::lock_guard lock(out.mutex_);
    const auto it = std::find_if(out.events_.begin(), out.events_.end(),
                                 [mid](const Message& message) { return message.mid == mid; });
    if (it != out.events_.end()) {
        out.events_.erase(it);
    }
}

void MqttOut::onMessage(mosquitto* /*m*/, void* self, const mosquitto_message* message) {
    auto& out = *static_cast<MqttOut*>(self);
    // The sign is tested first, as a negative length would turn into a huge size in the cast.
    if (message->payloadlen < 0 ||
        static_cast<std::size_t>(message->payloadlen) > out.timing_.setModeMax) {
        out.tell(LogLevel::Warning, "ignored a set/mode message of " +
                                        std::to_string(message->payloadlen) + " bytes (at most " +
                                        std::to_string(out.timing_.setModeMax) + ")");
        return;
    }
    // The payload is not zero-terminated text, so the view takes its length from the message.
    const std::string_view payload(static_cast<const char*>(message->payload),
                                   static_cast<std::size_t>(message->payloadlen));
    if (message->retain) {
        // Kept by the broker from some earlier time: not a command for now.
        out.tell(LogLevel::Warning,
                 "ignored a retained set/mode message \"" + util::EscapeControls(payload) + "\"");
        return;
    }
    const std::optional<app::RecordMode> mode = ParseMode(payload);
    if (!mode) {
        out.tell(LogLevel::Warning, "ignored set/mode \"" + util::EscapeControls(payload) +
                                        "\": it takes off, continuous or motion");
        return;
    }
    out.tell(LogLevel::Info, std::string("set/mode ") + ModeName(*mode));
    if (out.setMode_) {
        // Runs on the MQTT thread, inside mosquitto_loop.
        out.setMode_(*mode);
    }
}

// Keeps the latest error text only; loop() and connectFamily() add it to the reason they report,
// as it often says more than the return code.
void MqttOut::onLog(mosquitto* /*m*/, void* self, int level, const char* text) {
    if ((level & MOSQ_LOG_ERR) != 0 && text != nullptr) {
        static_cast<MqttOut*>(self)->lastError_ = text;
    }
}

}  // namespace vardeno::events
