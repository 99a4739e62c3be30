#include "NetworkProbe.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gst/gst.h>

#include <cctype>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vardeno::capture::detail {

namespace {

struct UriDeleter {
    void operator()(GstUri* uri) const { gst_uri_unref(uri); }
};

struct AddressListDeleter {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

class Socket {
  public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

unsigned DefaultPort(std::string_view scheme) {
    if (scheme == "rtsp") {
        return 554;
    }
    if (scheme == "rtsps") {
        return 322;
    }
    if (scheme == "https") {
        return 443;
    }
    return 80;
}

std::string OsReason(int error) {
    std::string text = std::generic_category().message(error);
    if (!text.empty()) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

// 0 when connected, else the errno of the failure (ETIMEDOUT past the deadline).
int ConnectWithin(const addrinfo& address, std::chrono::steady_clock::time_point deadline) {
    Socket socket(::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                           address.ai_protocol));
    if (socket.fd() < 0) {
        return errno;
    }
    if (::connect(socket.fd(), address.ai_addr, address.ai_addrlen) == 0) {
        return 0;
    }
    if (errno != EINPROGRESS) {
        return errno;
    }
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return ETIMEDOUT;
        }
        pollfd wait{socket.fd(), POLLOUT, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return errno;
        }
        if (ready == 0) {
            return ETIMEDOUT;
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
            return errno;
        }
        return error;
    }
}

}  // namespace

void CheckReachable(std::string_view text) {
    const std::string address(text);
    std::unique_ptr<GstUri, UriDeleter> uri(gst_uri_from_string(address.c_str()));
    const gchar* host = uri ? gst_uri_get_host(uri.get()) : nullptr;
    if (host == nullptr || *host == '\0') {
        throw std::runtime_error("no host in the address");
    }
    const gchar* scheme = gst_uri_get_scheme(uri.get());
    const guint given = gst_uri_get_port(uri.get());
    const unsigned port = given == GST_URI_NO_PORT ? DefaultPort(scheme ? scheme : "") : given;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* rawList = nullptr;
    const int looked = ::getaddrinfo(host, std::to_string(port).c_str(), &hints, &rawList);
    std::unique_ptr<addrinfo, AddressListDeleter> list(rawList);
    if (looked == EAI_NONAME) {
        throw std::runtime_error(std::string("host ") + host + " not found");
    }
    if (looked != 0) {
        throw std::runtime_error(std::string("cannot look up ") + host + ": " +
                                 gai_strerror(looked));
    }
    const auto deadline = std::chrono::steady_clock::now() + kProbeDeadline;
    int firstError = 0;
    for (const addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
        const int error = ConnectWithin(*a, deadline);
        if (error == 0) {
            return;
        }
        if (firstError == 0) {
            firstError = error;
        }
    }
    if (firstError == ETIMEDOUT) {
        throw std::runtime_error("no answer within " + std::to_string(kProbeDeadline.count()) +
                                 " s");
    }
    throw std::runtime_error(OsReason(firstError));
}

}  // namespace vardeno::capture::detail
