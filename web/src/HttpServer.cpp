/*
 * Serves the web view's pages, pictures and live stream over libmicrohttpd, one thread per
 * connection. The constructor opens the listening socket, hands it to the daemon and makes Answer
 * the entry point of requests. Answer checks method, login and path in that order, then Route
 * picks a page, and the Send helpers turn strings into queued responses. A live stream differs: a
 * Viewer, owned by its response, pulls parts from the LiveFeed and blocks its own thread until one
 * comes. The configuration stays fixed while the daemon runs, so connection threads read it
 * without a lock.
 */
#include "HttpServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "util/Files.h"
#include "web/Pages.h"
#include "web/Recordings.h"
#include "web/WebView.h"

namespace vardeno::web {
namespace {

// More than the viewers and a few pages beside them; each has a thread.
constexpr unsigned kConnectionLimit = 64;
// An idle connection, or one whose peer stopped reading, goes after this long.
constexpr unsigned kConnectionTimeoutSeconds = 30;
// How long a wrong user name or password waits for its answer: guessing gets slow.
constexpr auto kFailedLoginDelay = std::chrono::seconds(1);
// A viewer with no new frame gets the last part again this often, so a viewer that
// went away is noticed while the camera is still.
constexpr auto kRepeatPartAfter = std::chrono::seconds(5);
constexpr std::string_view kBoundary = "vardenoframe";

struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;
};

// Turns the bind setting into a socket address by trying IPv4 first and IPv6 second. inet_pton
// takes numeric addresses alone, so no name is looked up; "localhost" is the one name accepted and
// stands for 127.0.0.1. "::1" gives an AF_INET6 address with sockaddr_in6's length, "myhost"
// throws.
Address AddressOf(const WebConfig& config) {
    Address a;
    const std::string host = config.bind == "localhost" ? "127.0.0.1" : config.bind;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a.storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(config.port));
        a.length = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(config.port));
        a.length = sizeof(sockaddr_in6);
        a.family = AF_INET6;
    } else {
        throw std::runtime_error("Bind " + config.bind + " is no IP address");
    }
    return a;
}

// The listening socket, made here so that a port in use says so.
int Listen(const WebConfig& config, const std::string& where) {
    const Address a = AddressOf(config);
    const int s = ::socket(a.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        throw std::runtime_error("cannot start the web view on " + where + ": " +
                                 std::generic_category().message(errno));
    }
    const int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The socket then takes IPv6 peers alone, so binding "::" does not claim the port for IPv4
    // too, whatever the system's default is.
    if (a.family == AF_INET6) {
        ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    if (::bind(s, reinterpret_cast<const sockaddr*>(&a.storage), a.length) != 0 ||
        ::listen(s, 64) != 0) {
        // close() may change errno, so the reason bind or listen failed is kept before the socket
        // goes.
        const int error = errno;
        ::close(s);
        throw std::runtime_error("cannot start the web view on " + where + ": " +
                                 std::generic_category().message(error));
    }
    return s;
}

// Both compared in the same time whatever they hold: hashed to one length first.
bool SameSecret(std::string_view given, std::string_view expected) {
    std::array<unsigned char, crypto_generichash_BYTES> a{};
    std::array<unsigned char, crypto_generichash_BYTES> b{};
    crypto_generichash(a.data(), a.size(), reinterpret_cast<const unsigned char*>(given.data()),
                       given.size(), nullptr, 0);
    crypto_generichash(b.data(), b.size(), reinterpret_cast<const unsigned char*>(expected.data()),
                       expected.size(), nullptr, 0);
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

struct MhdFree {
    void operator()(char* p) const { MHD_free(p); }
};

enum class Login { Open, Granted, Missing, Wrong };

// Compares the request's Basic login with the configured one. A user name or a password alone is
// enough to demand a login, and the part left unset then has to come empty: with only a password
// configured, the browser must send an empty user name.
Login CheckLogin(MHD_Connection* connection, const WebConfig& config) {
    if (!config.credentials()) {
        return Login::Open;
    }
    char* password = nullptr;
    std::unique_ptr<char, MhdFree> user(
        MHD_basic_auth_get_username_password(connection, &password));
    std::unique_ptr<char, MhdFree> pass(password);
    if (!user) {
        return Login::Missing;
    }
    // Both compared, so the time does not tell which one was wrong.
    const bool userOk = SameSecret(user.get(), config.user);
    const bool passOk = SameSecret(pass ? pass.get() : "", config.password);
    return userOk && passOk ? Login::Granted : Login::Wrong;
}

using ResponsePtr = std::unique_ptr<MHD_Response, decltype(&MHD_destroy_response)>;

// Goes on each response the server queues. The policy fits the pages: their script and style are
// inline, hence 'unsafe-inline', while pictures and the status fetch come from this server, hence
// 'self'. A page that loads something from another host would find it blocked.
void CommonHeaders(MHD_Response* response) {
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
    MHD_add_response_header(response, "Cache-Control", "no-store");
    MHD_add_response_header(response, "Content-Security-Policy",
                            "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src "
                            "'unsafe-inline'; img-src 'self'; frame-ancestors 'none'");
}

// Queues one complete body. The bytes are copied into the response because callers pass
// temporaries that may be gone before libmicrohttpd has sent them. It serves HEAD as well:
// libmicrohttpd then sends the headers and leaves the body out.
MHD_Result Send(MHD_Connection* connection, unsigned status, std::string_view type,
                const std::string& body) {
    ResponsePtr response(MHD_create_response_from_buffer(
                             body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY),
                         &MHD_destroy_response);
    if (!response) {
        return MHD_NO;
    }
    MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CONTENT_TYPE,
                            std::string(type).c_str());
    CommonHeaders(response.get());
    return MHD_queue_response(connection, status, response.get());
}

MHD_Result SendError(MHD_Connection* connection, unsigned status, std::string_view text) {
    return Send(connection, status, "text/html; charset=utf-8",
                ErrorPage(static_cast<int>(status), text));
}

// Builds its response without Send, since MHD_queue_basic_auth_fail_response has to queue it: that
// call sets status 401 and the WWW-Authenticate header that makes a browser ask for the login.
MHD_Result SendLoginRequest(MHD_Connection* connection) {
    const std::string body = ErrorPage(401, "Unauthorized");
    ResponsePtr response(MHD_create_response_from_buffer(
                             body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY),
                         &MHD_destroy_response);
    if (!response) {
        return MHD_NO;
    }
    MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CONTENT_TYPE,
                            "text/html; charset=utf-8");
    CommonHeaders(response.get());
    return MHD_queue_basic_auth_fail_response(connection, "Vardeno", response.get());
}

// One viewer of the live stream: the part being sent, nothing more.
class Viewer {
  public:
    // Expects that LiveFeed::join has just succeeded: the destructor gives that place back, so a
    // Viewer without a join would make the count too low.
    explicit Viewer(LiveFeed& feed) : feed_(feed) {}
    ~Viewer() { feed_.leave(); }
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    // Runs on the connection's thread: fills `out` with the stream's next bytes.
    ssize_t read(char* out, std::size_t max) {
        // True at the start too, as total() is 0 before the first part. A new part is fetched only
        // when the current one is wholly sent, so a slow viewer skips the frames in between
        // instead of queueing them.
        if (sent_ == total()) {
            const Part part = feed_.next(number_, kRepeatPartAfter);
            if (!part.jpeg) {
                // No picture means that the feed has stopped or that none was made within the
                // wait; the stream ends either way.
                return MHD_CONTENT_READER_END_OF_STREAM;
            }
            number_ = part.number;
            jpeg_ = part.jpeg;
            head_ =
                "--" + std::string(kBoundary) +
                "\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(jpeg_->size()) +
                "\r\n\r\n";
            sent_ = 0;
        }
        std::size_t written = 0;
        // One part is three pieces laid end to end, and sent_ is the offset into the whole. With a
        // JPEG of 40000 bytes the head has 67 bytes and the total is 40069. A call with max 32768
        // copies the 67 and 32701 bytes of the picture; the next one copies the other 7299 and the
        // closing line break, 7301 in all.
        const std::string_view pieces[] = {head_, *jpeg_, "\r\n"};
        std::size_t at = 0;
        for (const std::string_view piece : pieces) {
            // Pieces already sent are skipped. sent_ lies below a piece's start only when the
            // buffer is full, and then written < max fails, so the subtraction below cannot go
            // under zero.
            if (sent_ < at + piece.size() && written < max) {
                const std::size_t from = sent_ - at;
                const std::size_t n = std::min(piece.size() - from, max - written);
                std::memcpy(out + written, piece.data() + from, n);
                written += n;
                sent_ += n;
            }
            at += piece.size();
        }
        return static_cast<ssize_t>(written);
    }

  private:
    std::size_t total() const { return jpeg_ ? head_.size() + jpeg_->size() + 2 : 0; }

    LiveFeed& feed_;
    std::uint64_t number_ = 0;
    std::shared_ptr<const std::string> jpeg_;
    std::string head_;
    std::size_t sent_ = 0;
};

ssize_t ReadViewer(void* viewer, std::uint64_t /*pos*/, char* buffer, std::size_t max) {
    return static_cast<Viewer*>(viewer)->read(buffer, max);
}

void FreeViewer(void* viewer) {
    // The stream's response owned it from its start.
    std::unique_ptr<Viewer>(static_cast<Viewer*>(viewer)).reset();
}

// The order matters: the place is taken first, then the Viewer that gives it back is made, then
// the response that owns the Viewer. A HEAD request is answered before that and takes no place.
MHD_Result SendStream(MHD_Connection* connection, LiveFeed& feed, bool head) {
    const std::string type = "multipart/x-mixed-replace; boundary=" + std::string(kBoundary);
    if (head) {
        return Send(connection, MHD_HTTP_OK, type, {});
    }
    if (!feed.join()) {
        return SendError(
            connection, MHD_HTTP_SERVICE_UNAVAILABLE,
            "Too many viewers (" + std::to_string(LiveFeed::kMaxViewers) + " watch already)");
    }
    auto viewer = std::make_unique<Viewer>(feed);
    ResponsePtr response(MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 32 * 1024, &ReadViewer,
                                                           viewer.get(), &FreeViewer),
                         &MHD_destroy_response);
    if (!response) {
        return MHD_NO;  // the viewer leaves with its object
    }
    // Released only now that the response exists: earlier, a failure would leak the Viewer and its
    // place; without the release it would be deleted twice.
    static_cast<void>(viewer.release());  // FreeViewer deletes it
    MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CONTENT_TYPE, type.c_str());
    CommonHeaders(response.get());
    return MHD_queue_response(connection, MHD_HTTP_OK, response.get());
}

// Reads the whole picture into memory before answering, so a read error can still become a 404
// instead of a broken transfer.
MHD_Result SendFile(MHD_Connection* connection, const std::string& path) {
    std::string bytes;
    try {
        util::InputFile file = util::OpenForReading(path, util::Links::Refuse);
        bytes.resize(static_cast<std::size_t>(file.size()));
        std::size_t filled = 0;
        // A read may return fewer bytes than asked, so it is repeated. If the file ends early, the
        // buffer is cut to what came.
        while (filled < bytes.size()) {
            const std::size_t n =
                file.read(std::as_writable_bytes(std::span(bytes).subspan(filled)));
            if (n == 0) {
                break;
            }
            filled += n;
        }
        bytes.resize(filled);
    } catch (const std::exception&) {
        return SendError(connection, MHD_HTTP_NOT_FOUND, "Not Found");
    }
    return Send(connection, MHD_HTTP_OK, "image/jpeg", bytes);
}

// Maps the path after "/recordings/" to a page or a picture. A lookup that finds nothing leaves
// the switch and ends in the one 404 at the bottom.
MHD_Result SendRecordings(MHD_Connection* connection, WebView& view, std::string_view rest) {
    using Kind = RecordingTarget::Kind;
    const RecordingTarget target = ParseRecordingPath(rest);
    const std::string destination = view.destination();
    constexpr std::string_view kHtml = "text/html; charset=utf-8";
    switch (target.kind) {
        case Kind::Days:
            return Send(connection, MHD_HTTP_OK, kHtml, DaysPage(ListDays(destination)));
        case Kind::Day:
            if (const auto listing = ListDay(destination, target.day)) {
                return Send(connection, MHD_HTTP_OK, kHtml, DayPage(target.day, *listing));
            }
            break;
        case Kind::Event:
            if (const auto files = ListEvent(destination, target.day, target.event)) {
                return Send(connection, MHD_HTTP_OK, kHtml,
                            FlipBookPage(target.day, "Motion event " + target.event, "", *files));
            }
            break;
        case Kind::Hour:
            if (const auto files = ListHour(destination, target.day, target.hour)) {
                // Built by appending: GCC 12 warns falsely (-Wrestrict) on "literal" + string&&.
                std::string hour = target.hour < 10 ? "0" : "";
                hour += std::to_string(target.hour);
                // The prefix "../" is needed because an hour's page has a path of its own below
                // the day while its files are addressed directly under the day. An event's files
                // lie below the event's path, so its prefix is empty.
                return Send(connection, MHD_HTTP_OK, kHtml,
                            FlipBookPage(target.day, "Continuous recording, " + hour + ":00", "../",
                                         *files));
            }
            break;
        case Kind::File:
            if (const auto path = RecordingFile(destination, target)) {
                return SendFile(connection, *path);
            }
            break;
        case Kind::Missing:
            break;
    }
    return SendError(connection, MHD_HTTP_NOT_FOUND, "Not Found");
}

MHD_Result Route(MHD_Connection* connection, WebView& view, std::string_view path, bool head) {
    constexpr std::string_view kHtml = "text/html; charset=utf-8";
    if (path == "/") {
        return Send(connection, MHD_HTTP_OK, kHtml, LivePage(view.snapshot()));
    }
    if (path == "/live.mjpg") {
        return SendStream(connection, view.feed(), head);
    }
    if (path == "/snapshot.jpg") {
        std::shared_ptr<const std::string> jpeg;
        try {
            jpeg = view.feed().snapshot();
        } catch (const std::exception& e) {
            return SendError(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, e.what());
        }
        if (!jpeg) {
            return SendError(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "No picture yet");
        }
        return Send(connection, MHD_HTTP_OK, "image/jpeg", *jpeg);
    }
    if (path == "/api/status") {
        return Send(connection, MHD_HTTP_OK, "application/json", StatusJson(view.snapshot()));
    }
    if (path == "/metrics") {
        return Send(connection, MHD_HTTP_OK, "text/plain; version=0.0.4; charset=utf-8",
                    MetricsText(view.snapshot()));
    }
    if (path == "/favicon.svg") {
        return Send(connection, MHD_HTTP_OK, "image/svg+xml", std::string(IconSvg()));
    }
    constexpr std::string_view kRecordings = "/recordings/";
    // The links on the recordings pages are relative, so the list works only with the slash at the
    // end: without it a day's link would resolve against the server's root.
    if (path == "/recordings") {
        return SendError(connection, MHD_HTTP_NOT_FOUND, "Not Found (see /recordings/)");
    }
    if (path.starts_with(kRecordings)) {
        return SendRecordings(connection, view, path.substr(kRecordings.size()));
    }
    return SendError(connection, MHD_HTTP_NOT_FOUND, "Not Found");
}

// libmicrohttpd hands the path over as a C string, so a NUL byte in it cuts it short
// unseen. It parses the request line in place: the version follows the path and its
// end, unless a query (which it takes apart) lies between them.
bool HasNul(MHD_Connection* connection, const char* url, const char* version) {
    // For "/a HTTP/1.1" the space after the path has become a NUL, so version is at url + 3, which
    // is pathEnd. With a NUL and a "b" after "/a", strlen still says 2 while version is at url +
    // 5, and the two differ.
    const auto pathEnd = url + std::strlen(url) + 1;
    return version != pathEnd &&
           MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, nullptr, nullptr) == 0;
}

// Runs on the connection's thread, once the request's head is in.
MHD_Result Answer(void* cls, MHD_Connection* connection, const char* url, const char* method,
                  const char* version, const char* /*upload*/, std::size_t* uploadSize,
                  void** context) {
    auto& server = *static_cast<HttpServer*>(cls);
    // The first call comes with the head alone; a body, which no route takes, is refused.
    if (*context == nullptr) {
        *context = &server;
        // The context is null at the start of a request, and a non-null value marks the head as
        // seen. Returning MHD_YES with nothing queued makes libmicrohttpd call again.
        return MHD_YES;
    }
    if (HasNul(connection, url, version)) {
        return SendError(connection, MHD_HTTP_BAD_REQUEST, "Bad Request: NUL in path");
    }
    const std::string_view m = method;
    const bool head = m == MHD_HTTP_METHOD_HEAD;
    if (m != MHD_HTTP_METHOD_GET && !head) {
        return SendError(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Method Not Allowed");
    }
    if (*uploadSize != 0) {
        *uploadSize = 0;
        return SendError(connection, MHD_HTTP_BAD_REQUEST, "Bad Request");
    }
    const Login login = CheckLogin(connection, server.config());
    if (login == Login::Missing) {
        return SendLoginRequest(connection);
    }
    if (login == Login::Wrong) {
        // Holds up this connection's thread alone; the other connections go on.
        std::this_thread::sleep_for(kFailedLoginDelay);
        return SendLoginRequest(connection);
    }
    // The path as it came (see NoUnescape): escapes and dot segments are refused whole.
    std::string_view path = url;
    if (const auto query = path.find('?'); query != std::string_view::npos) {
        path = path.substr(0, query);
    }
    if (const std::string reason = BadPathReason(path); !reason.empty()) {
        return SendError(connection, MHD_HTTP_BAD_REQUEST, "Bad Request: " + reason);
    }
    // An exception must not travel into libmicrohttpd's C code, which called this function; it
    // becomes a 500 page here.
    try {
        return Route(connection, server.view(), path, head);
    } catch (const std::exception& e) {
        return SendError(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, e.what());
    }
}

// The path reaches Answer undecoded, so "%2e%2e" or "%00" can be refused rather than
// turned into ".." or cut short.
std::size_t NoUnescape(void* /*cls*/, MHD_Connection* /*connection*/, char* text) {
    return std::strlen(text);
}

}  // namespace

// Reads the certificate before opening the socket, so an unreadable file leaves no open port. The
// daemon starts last, because from then on its threads may call Answer, which uses the members of
// this object.
HttpServer::HttpServer(const WebConfig& config, WebView& view) : config_(config), view_(view) {
    // sodium_init returns 1 when the library is already set up, so only a negative value is a
    // failure. It has to come before the first SameSecret.
    if (sodium_init() < 0) {
        throw std::runtime_error("cannot start the web view: libsodium does not start");
    }
    const std::string where = LocalAddress(config_);
    if (config_.tls()) {
        try {
            // Kept in members, not locals, since the options below pass pointers to these bytes.
            cert_ = util::ReadWholeFile(config_.certFile);
            key_ = util::ReadWholeFile(config_.keyFile);
        } catch (const std::exception& e) {
            throw std::runtime_error("cannot start the web view on " + where + ": " + e.what());
        }
    }
    const int socket = Listen(config_, where);
    // A thread per connection is what lets Viewer::read and the delay after a wrong login block
    // without holding up the others.
    unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL;
    if (config_.tls()) {
        flags |= MHD_USE_TLS;
    }
    if (AddressOf(config_).family == AF_INET6) {
        flags |= MHD_USE_IPv6;
    }
    std::vector<MHD_OptionItem> options{
        {MHD_OPTION_LISTEN_SOCKET, socket, nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutSeconds, nullptr},
        {MHD_OPTION_UNESCAPE_CALLBACK, reinterpret_cast<intptr_t>(&NoUnescape), nullptr},
    };
    if (config_.tls()) {
        options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, cert_.data()});
        options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, key_.data()});
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});
    // The port is 0 because the listening socket is given and is bound to its port already.
    daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &Answer, this, MHD_OPTION_ARRAY,
                               options.data(), MHD_OPTION_END);
    if (daemon_ == nullptr) {
        ::close(socket);
        throw std::runtime_error("cannot start the web view on " + where +
                                 (config_.tls() ? ": the certificate (" + config_.certFile +
                                                      ") or the key (" + config_.keyFile +
                                                      ") is not usable PEM"
                                                : std::string(": the HTTP server does not start")));
    }
}

HttpServer::~HttpServer() {
    // Closes the connections and joins their threads; the feed has ended their waits.
    MHD_stop_daemon(daemon_);
}

}  // namespace vardeno::web
