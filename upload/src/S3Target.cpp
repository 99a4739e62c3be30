/*
 * Sends files to an S3 store as signed HTTP requests through libcurl and confirms them by their
 * MD5. send() reads the file, builds the object key and hands both to Impl::put(), which goes
 * through request() and perform() and then compares the returned ETag. Failures leave as
 * exceptions with a FailureKind: failTransfer() chooses it when the transfer broke, failAnswer()
 * from the store's status and error code. open() clears an earlier abort request and makes the
 * handle that later requests share until close() or new settings drop it. requestAbort() may come
 * from another thread while a request waits.
 */
#include "upload/S3Target.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <mutex>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "upload/TargetFailure.h"
#include "util/Files.h"
#include "util/Text.h"

namespace vardeno::upload {
namespace {

constexpr std::string_view kProbeName = ".vardeno-connection-test";
constexpr char kCheckSettings[] = "Check the S3 settings";

// A failure with the few words the status line shows while the next try waits.
[[noreturn]] void Fail(FailureKind kind, const std::string& state, const std::string& message) {
    throw TargetFailure(kind, state, message);
}

// The store's own words, escaped and cut, for a message to the user.
std::string Quoted(std::string_view text, std::size_t limit = 200) {
    std::string escaped = util::EscapeControls(text.substr(0, limit));
    if (text.size() > limit) {
        escaped += "...";
    }
    return escaped;
}

std::string Hex(std::span<const unsigned char> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const unsigned char b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0xf];
    }
    return text;
}

std::vector<unsigned char> Digest(const EVP_MD* kind, std::string_view bytes) {
    // EVP_Digest() reports in `size` how many bytes it wrote, 16 for MD5 and 32 for SHA-256. The
    // buffer starts at OpenSSL's largest size and is cut to that.
    std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, kind, nullptr) != 1) {
        throw TargetError(FailureKind::Transient, "cannot compute a digest (OpenSSL)");
    }
    digest.resize(size);
    return digest;
}

std::string Base64(std::span<const unsigned char> bytes) {
    // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock()
    // appends. The 16 bytes of an MD5 need 4 * (18 / 3) + 1 = 25, and the resize below cuts the
    // text to 24.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(std::max(n, 0)));
    return text;
}

// "2026-12-22T15:50:40.312Z"
std::string IsoUtc(std::int64_t msSince1970) {
    const std::time_t seconds = static_cast<std::time_t>(msSince1970 / 1000);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    std::array<char, 32> text{};
    const std::size_t n = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S", &utc);
    const auto ms = static_cast<int>(((msSince1970 % 1000) + 1000) % 1000);
    std::string result(text.data(), n);
    result += '.';
    // Without the padding 5 ms would read ".5", which is half a second, instead of ".005".
    result += util::PadLeft(std::to_string(ms), 3, "0");
    result += 'Z';
    return result;
}

std::string Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The text between <tag> and </tag> of an XML body; empty when it has none.
std::string XmlValue(std::string_view body, std::string_view tag) {
    // A plain text search, not an XML parser: the first match counts, a tag with attributes is not
    // found, and entities stay undecoded.
    const std::string open = "<" + std::string(tag) + ">";
    const std::string close = "</" + std::string(tag) + ">";
    const auto from = body.find(open);
    if (from == std::string_view::npos) {
        return {};
    }
    const auto start = from + open.size();
    const auto end = body.find(close, start);
    if (end == std::string_view::npos) {
        return {};
    }
    return Trim(body.substr(start, end - start));
}

// An exception from here leaves the static in StartCurl() unset, so the next call tries again.
struct CurlGlobal {
    CurlGlobal() {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw std::runtime_error("cannot start libcurl");
        }
    }
};

void StartCurl() {
    // Once, before any handle: libcurl's global set-up is not for several threads at once.
    static const CurlGlobal global;
    (void)global;
}

struct EasyCloser {
    void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
struct MultiCloser {
    void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
};
struct ListCloser {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
struct UrlCloser {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
using EasyPtr = std::unique_ptr<CURL, EasyCloser>;
using MultiPtr = std::unique_ptr<CURLM, MultiCloser>;
using ListPtr = std::unique_ptr<curl_slist, ListCloser>;
using UrlPtr = std::unique_ptr<CURLU, UrlCloser>;

// One request: what goes up and what came back.
struct Exchange {
    long status = 0;
    std::string etag;
    std::string location;
    std::string body;
    bool bodyTooLong = false;
    std::size_t maxBody = 0;
};

// libcurl may call this several times for one answer, so the limit is held against the sum so far.
// The short count makes the transfer end with CURLE_WRITE_ERROR, and bodyTooLong tells
// failTransfer() that the length was the reason.
std::size_t WriteAnswer(char* data, std::size_t size, std::size_t count, void* user) {
    auto& x = *static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    if (x.body.size() + n > x.maxBody) {
        x.bodyTooLong = true;
        return 0;  // ends the transfer: a store has nothing this long to say about a PUT
    }
    x.body.append(data, n);
    return n;
}

// libcurl hands over one header line per call, line end included, which Trim() takes off the
// values. Lines of no interest also return their full length, since another count would end the
// transfer.
std::size_t ReadHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& x = *static_cast<Exchange*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new answer (after a 100 Continue): only the last one's headers count.
        x.etag.clear();
        x.location.clear();
        return line.size();
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        return line.size();
    }
    const std::string_view field = line.substr(0, colon);
    if (EqualNoCase(field, "etag")) {
        x.etag = Trim(line.substr(colon + 1));
    } else if (EqualNoCase(field, "location")) {
        x.location = Trim(line.substr(colon + 1));
    }
    return line.size();
}

struct Endpoint {
    std::string scheme;
    std::string host;  // as the URL writes it (an IPv6 address in brackets)
    std::string port;  // empty for the scheme's own
    std::string path;  // without the final slash; empty or starting with '/'
};

Endpoint ParseEndpoint(const std::string& endpoint) {
    const auto bad = [&](const std::string& why) {
        return TargetFailure(FailureKind::Configuration, kCheckSettings,
                             "the S3 endpoint \"" + Quoted(endpoint) + "\" " + why);
    };
    if (endpoint.empty()) {
        Fail(FailureKind::Configuration, kCheckSettings, "no S3 endpoint is set");
    }
    UrlPtr url(curl_url());
    // With flags 0 libcurl guesses no scheme, so "s3.example.com" alone is refused here.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, endpoint.c_str(), 0) != CURLUE_OK) {
        throw bad("is not an address such as https://s3.example.com");
    }
    const auto part = [&](CURLUPart which) {
        char* text = nullptr;
        std::string value;
        // A missing part makes curl_url_get() fail and counts as empty. The port is therefore
        // empty unless the endpoint names one.
        if (curl_url_get(url.get(), which, &text, 0) == CURLUE_OK && text != nullptr) {
            value = text;
        }
        curl_free(text);
        return value;
    };
    Endpoint e{part(CURLUPART_SCHEME), part(CURLUPART_HOST), part(CURLUPART_PORT),
               part(CURLUPART_PATH)};
    if (e.scheme != "http" && e.scheme != "https") {
        throw bad("must start with https:// or http://");
    }
    if (!part(CURLUPART_QUERY).empty() || !part(CURLUPART_USER).empty()) {
        throw bad("may hold neither a query nor a user name");
    }
    // "/store/" becomes "/store" and a bare "/" becomes empty, so that objectUrl() can add its own
    // slash without doubling it.
    while (!e.path.empty() && e.path.back() == '/') {
        e.path.pop_back();
    }
    return e;
}

bool PlainName(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_';
    });
}

}  // namespace

// Prefix "/cams/", day folder "2026\12\" and name "a.jpg" give "cams/2026/12/a.jpg"; with sameName
// the day folder is left out and the key is "cams/a.jpg". No slash is added after the day folder,
// so it must bring its own final separator.
std::string S3ObjectKey(std::string_view prefix, const UploadItem& item, bool sameName) {
    while (!prefix.empty() && prefix.front() == '/') {
        prefix.remove_prefix(1);
    }
    while (!prefix.empty() && prefix.back() == '/') {
        prefix.remove_suffix(1);
    }
    std::string key(prefix);
    if (!key.empty()) {
        key += '/';
    }
    if (!sameName) {
        for (const char c : item.dayFolder) {
            key += c == '\\' || c == util::kSeparator ? '/' : c;
        }
    }
    key += item.remoteName;
    return key;
}

// Works byte by byte, so a UTF-8 character becomes several escapes: a space gives "%20", "é" gives
// "%C3%A9". The slash stays as it is, because it separates the folders of a key in the URL path.
std::string S3EncodeKey(std::string_view key) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : key) {
        const auto b = static_cast<unsigned char>(c);
        if (std::isalnum(b) != 0 || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kDigits[b >> 4];
            encoded += kDigits[b & 0xf];
        }
    }
    return encoded;
}

std::string S3ErrorCode(std::string_view body) {
    const auto error = body.find("<Error>");
    if (error == std::string_view::npos) {
        return {};
    }
    // The search starts at the Error element, so a Code element before it is not taken.
    std::string code = XmlValue(body.substr(error), "Code");
    // A code is a plain word; anything else is not one to act on.
    return PlainName(code) ? code : std::string();
}

// The code goes before the status, since one status covers different causes: 400 with
// RequestTimeout is Transient, 400 alone is FileRefused. An empty or unlisted code leaves the
// choice to the status. The tests on it build on one another, so what reaches the last line is a
// 4xx other than 401, 403, 404, 408 and 429.
FailureKind S3FailureKind(long status, std::string_view code) {
    static constexpr std::array<std::string_view, 9> kTransientCodes = {
        "SlowDown",           "RequestTimeout",   "InternalError",
        "ServiceUnavailable", "BadDigest",        "XAmzContentSHA256Mismatch",
        "IncompleteBody",     "OperationAborted", "Throttling"};
    static constexpr std::array<std::string_view, 12> kConfigurationCodes = {
        "InvalidAccessKeyId",
        "SignatureDoesNotMatch",
        "AccessDenied",
        "NoSuchBucket",
        "AuthorizationHeaderMalformed",
        "PermanentRedirect",
        "InvalidBucketName",
        "AllAccessDisabled",
        "AccountProblem",
        "RequestTimeTooSkewed",
        "ExpiredToken",
        "InvalidToken"};
    const auto among = [&](const auto& codes) {
        return std::find(codes.begin(), codes.end(), code) != codes.end();
    };
    if (among(kTransientCodes)) {
        return FailureKind::Transient;
    }
    if (among(kConfigurationCodes)) {
        return FailureKind::Configuration;
    }
    if (status >= 500 || status == 429 || status == 408 || status < 200) {
        return FailureKind::Transient;
    }
    if (status < 300) {
        return FailureKind::Transient;  // an error body with a success: the store is unsure
    }
    if (status == 301 || status == 308 || status == 401 || status == 403 || status == 404) {
        return FailureKind::Configuration;  // the bucket is elsewhere, or the keys are wrong
    }
    if (status < 400) {
        return FailureKind::Transient;  // sent elsewhere for a while: never followed, tried again
    }
    return FailureKind::FileRefused;
}

// State behind one target. The easy handle carries the options and the keys, the multi handle runs
// it and keeps the connections. `easy` is null until open() has checked the settings, so a handle
// that exists was made from settings that passed checkSettings().
struct S3Target::Impl {
    S3Settings settings;
    S3Options options;
    // Set by requestAbort() and cleared by open(). Until that open(), further requests fail as
    // Aborted.
    std::atomic<bool> abortRequested{false};
    // Guards the multi handle against requestAbort() while close() replaces it.
    std::mutex multiLock;
    // Declared before `easy`, so that the easy handle is destroyed first, while the multi handle
    // still exists.
    MultiPtr multi;
    EasyPtr easy;
    // Read by connected() from any thread.
    std::atomic<bool> session{false};
    // Total over the target's life: dropConnection() does not reset it. Unlike `session` it is not
    // atomic.
    long connections = 0;
    Endpoint endpoint;
    // libcurl keeps a pointer to this buffer instead of a copy, so it must stay in place as long
    // as the easy handle lives.
    std::array<char, CURL_ERROR_SIZE> errorText{};

    void makeMulti() {
        std::lock_guard lock(multiLock);
        multi.reset(curl_multi_init());
        if (!multi) {
            throw TargetError(FailureKind::Transient, "cannot make an HTTP handle (libcurl)");
        }
    }

    std::string where() const { return Quoted(settings.endpoint); }

    std::string objectUrl(const std::string& key) const {
        const std::string port = endpoint.port.empty() ? "" : ":" + endpoint.port;
        if (settings.pathStyle) {
            return endpoint.scheme + "://" + endpoint.host + port + endpoint.path + "/" +
                   S3EncodeKey(settings.bucket) + "/" + S3EncodeKey(key);
        }
        return endpoint.scheme + "://" + settings.bucket + "." + endpoint.host + port +
               endpoint.path + "/" + S3EncodeKey(key);
    }

    void checkSettings() {
        endpoint = ParseEndpoint(settings.endpoint);
        if (settings.bucket.empty()) {
            Fail(FailureKind::Configuration, kCheckSettings, "no S3 bucket is set");
        }
        // Without path style the bucket becomes part of the host name, unencoded, and an
        // underscore is not valid there.
        if (!PlainName(settings.bucket) ||
            (!settings.pathStyle && settings.bucket.find('_') != std::string::npos)) {
            Fail(FailureKind::Configuration, kCheckSettings,
                 "\"" + Quoted(settings.bucket) + "\" is not a bucket name");
        }
        // makeEasy() puts the region between colons in the signing string, where a colon of its
        // own would shift the fields.
        if (!PlainName(settings.region)) {
            Fail(FailureKind::Configuration, kCheckSettings,
                 "\"" + Quoted(settings.region) + "\" is not a region name (such as us-east-1)");
        }
        if (settings.accessKey.empty() || settings.secretKey.empty()) {
            Fail(FailureKind::Configuration, kCheckSettings,
                 "the S3 access key and secret key must both be set");
        }
    }

    // Sets what stays the same for the handle's life; request() adds URL, method, body and
    // headers. libcurl copies the strings given here, so the local `sigv4` may go. Because the
    // settings are fixed in the handle, configure() has to drop it when they change.
    void makeEasy() {
        easy.reset(curl_easy_init());
        if (!easy) {
            throw TargetError(FailureKind::Transient, "cannot make an HTTP handle (libcurl)");
        }
        CURL* h = easy.get();
        const std::string sigv4 = "aws:amz:" + settings.region + ":s3";
        // Keeps libcurl from using signals for its timeouts, which does not go with several
        // threads.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        // A redirect would carry the signature to another host: it is an answer, not a way.
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_AWS_SIGV4, sigv4.c_str());
        curl_easy_setopt(h, CURLOPT_USERNAME, settings.accessKey.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, settings.secretKey.c_str());
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        if (!settings.caFile.empty()) {
            // Beside the system's store, which libcurl keeps as its CA folder.
            curl_easy_setopt(h, CURLOPT_CAINFO, settings.caFile.c_str());
        }
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(options.connectTimeout.count()));
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.requestTimeout.count()));
        // A transfer slower than 1 byte a second for the whole stallTime is ended as timed out.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stallTime.count()));
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText.data());
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteAnswer);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &ReadHeader);
        curl_easy_setopt(h, CURLOPT_USERAGENT, "vardeno");
    }

    // errorText has the more exact words but is not filled for every error, so
    // curl_easy_strerror() stands in when it is empty. request() empties it before a transfer, so
    // that the words of an earlier failure do not show up here.
    [[noreturn]] void failTransfer(CURLcode code, const Exchange& x, const std::string& what) {
        session = false;
        const std::string detail = errorText[0] != '\0' ? std::string(errorText.data())
                                                        : std::string(curl_easy_strerror(code));
        switch (code) {
            case CURLE_ABORTED_BY_CALLBACK:
                Fail(FailureKind::Aborted, "Transfer aborted", what + ": aborted");
            case CURLE_WRITE_ERROR:
                if (x.bodyTooLong) {
                    Fail(FailureKind::Transient, "Store answer too long",
                         what + ": the store's answer is longer than " +
                             std::to_string(options.maxAnswerBytes / 1024) + " KB");
                }
                // A write error for another reason than the length goes on to the Transient
                // failure at the end.
                break;
            case CURLE_PEER_FAILED_VERIFICATION:
            case CURLE_SSL_CACERT_BADFILE:
            case CURLE_SSL_ISSUER_ERROR:
            case CURLE_SSL_CERTPROBLEM:
            case CURLE_SSL_CRL_BADFILE:
                Fail(FailureKind::Configuration, "Certificate not trusted",
                     "the TLS certificate of " + where() + " cannot be trusted: " + Quoted(detail));
            case CURLE_URL_MALFORMAT:
            case CURLE_UNSUPPORTED_PROTOCOL:
                Fail(FailureKind::Configuration, kCheckSettings,
                     "the S3 endpoint " + where() + " cannot be used: " + Quoted(detail));
            default:
                break;
        }
        Fail(FailureKind::Transient, "Store unreachable", what + ": " + Quoted(detail));
    }

    // Runs the easy handle's request through the multi handle, so that requestAbort()
    // can wake the wait at once.
    CURLcode perform() {
        {
            std::lock_guard lock(multiLock);
            if (curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK) {
                return CURLE_FAILED_INIT;
            }
        }
        CURLcode result = CURLE_OK;
        bool done = false;
        while (!done) {
            // libcurl keeps a wake-up that arrives between this test and the poll for the next
            // poll. An abort in that gap is therefore seen at once, not after up to 1000 ms.
            if (abortRequested.load()) {
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            int running = 0;
            if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
            int left = 0;
            // The transfer's own result comes in a message; the return value of
            // curl_multi_perform() tells about the multi handle.
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy.get()) {
                    result = message->data.result;
                    done = true;
                }
            }
            // Nothing runs and no end was reported: without this test the loop would go on
            // waiting.
            if (!done && running == 0) {
                result = CURLE_FAILED_INIT;
                break;
            }
            // The handle's own timeouts bound the request; this wait only paces the loop.
            if (!done && curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
        }
        // Reached after an abort and after errors in the loop too: the handle must be taken out
        // before the next request can add it again.
        curl_multi_remove_handle(multi.get(), easy.get());
        long made = 0;
        // Counts the new connections this transfer needed, so a request over a kept connection
        // adds 0.
        if (curl_easy_getinfo(easy.get(), CURLINFO_NUM_CONNECTS, &made) == CURLE_OK) {
            connections += made;
        }
        return result;
    }

    // One request; returns its answer, or throws for a transfer that failed.
    Exchange request(const char* method, const std::string& key, std::string_view body,
                     std::vector<std::string> headers, const std::string& what) {
        // Must come before open(), which would clear the flag and let the request through.
        if (abortRequested.load()) {
            Fail(FailureKind::Aborted, "Transfer aborted", what + ": aborted");
        }
        if (!easy) {
            open();
        }
        Exchange x;
        x.maxBody = options.maxAnswerBytes;
        const std::string url = objectUrl(key);
        const bool put = std::strcmp(method, "PUT") == 0;
        // An empty body is hashed as well, so a DELETE carries the SHA-256 of zero bytes.
        headers.push_back("x-amz-content-sha256: " + Hex(Digest(EVP_sha256(), body)));
        ListPtr list;
        for (const std::string& h : headers) {
            // On failure curl_slist_append() returns null and leaves the old list to `list`, which
            // frees it. On success it returns the same head for a list that was not empty, so
            // `list` has to let go before it takes `longer`: reset() alone would free the list it
            // had just been given.
            curl_slist* longer = curl_slist_append(list.get(), h.c_str());
            if (longer == nullptr) {
                throw TargetError(FailureKind::Transient, "out of memory for HTTP headers");
            }
            (void)list.release();
            list.reset(longer);
        }
        CURL* h = easy.get();
        errorText[0] = '\0';
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        // Undoes what the last request left on the shared handle. After a PUT libcurl would still
        // send a body, so the DELETE in probe() needs this. It stands before the body options,
        // since setting it after them would turn the request back into one without a body.
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        if (put) {
            // A body given whole rather than read as an upload: libcurl sends no "Expect:
            // 100-continue" for it below 1 MB, where waiting for the store's go-ahead costs a
            // round trip per file, and sending at once meets delayed acknowledgements. An
            // empty "Expect:" header to drop it would be signed but not sent.
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            // libcurl does not copy the body, so `body` must stay valid until perform() returns.
            // The size is given above because the bytes of an image can contain zeros, at which
            // libcurl would otherwise stop counting.
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
        }
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
        // Both callbacks write into this local. The pointers are stale once the function returns,
        // so they are set anew for each request before perform().
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
        const CURLcode result = perform();
        // `list` is freed when this function ends, by return or by exception, so the handle must
        // let go of it first.
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
        if (result != CURLE_OK) {
            failTransfer(result, x, what);
        }
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &x.status);
        return x;
    }

    // What an answer other than a clean success means, in plain words.
    [[noreturn]] void failAnswer(const Exchange& x, const std::string& what) {
        const std::string code = S3ErrorCode(x.body);
        // The kind is settled here, and the branches below choose the words. A code without a
        // branch of its own gets its text by status.
        const FailureKind kind = S3FailureKind(x.status, code);
        const std::string bucket = Quoted(settings.bucket);
        const std::string said =
            " (" + std::to_string(x.status) + (code.empty() ? "" : " " + code) + ")";
        std::string text;
        std::string state;
        if (code == "NoSuchBucket") {
            state = "Bucket missing";
            text = "the bucket " + bucket + " does not exist at " + where();
        } else if (code == "InvalidAccessKeyId") {
            state = "Keys refused";
            text = where() + " does not know the access key" + said;
        } else if (code == "SignatureDoesNotMatch") {
            state = "Keys refused";
            text = "the secret key does not fit the access key at " + where() + said;
        } else if (code == "AccessDenied") {
            state = "Access denied";
            text = "the access key may not write to the bucket " + bucket + " at " + where() + said;
        } else if (code == "AuthorizationHeaderMalformed") {
            state = "Wrong region";
            text = "the store at " + where() + " refuses the region " + Quoted(settings.region) +
                   said + ": " + Quoted(XmlValue(x.body, "Message"));
        } else if (code == "RequestTimeTooSkewed") {
            state = "Clock off";
            text = "this computer's clock differs too much from the store's at " + where() + said;
        } else if (x.status >= 300 && x.status < 400) {
            // The Endpoint element in the body is preferred, and the Location header stands in
            // when it is missing.
            std::string to = XmlValue(x.body, "Endpoint");
            if (to.empty()) {
                to = x.location;
            }
            // Without a listed code, 301 and 308 give "Bucket elsewhere" and a 307 gives
            // "Redirected", which is tried again.
            state = kind == FailureKind::Transient ? "Redirected" : "Bucket elsewhere";
            text = "the store at " + where() + " sends the bucket " + bucket + " elsewhere" + said +
                   (to.empty() ? "" : ": " + Quoted(to)) +
                   "; check the endpoint and the region (a redirect is never followed)";
        } else if (x.status >= 200 && x.status < 300) {
            state = "Store error";
            text =
                what + ": the store answered " + std::to_string(x.status) + " with an error" + said;
        } else {
            const std::string status = " (" + std::to_string(x.status) + ")";
            state = kind == FailureKind::Transient     ? "Store busy" + status
                    : kind == FailureKind::FileRefused ? "Store refused the file" + status
                                                       : "Store refused" + status;
            const std::string message = XmlValue(x.body, "Message");
            text = what + ": the store at " + where() + " answered " + std::to_string(x.status) +
                   (code.empty() ? "" : " " + code) +
                   (message.empty() ? "" : ": " + Quoted(message));
        }
        Fail(kind, state, text);
    }

    // Takes an object as stored when the status is 2xx, the body holds no error code, and the ETag
    // equals the MD5 of the bytes in hex. Content-MD5 lets the store check what arrived, and the
    // ETag shows what it kept. A missing or different ETag is Transient, so the file can be sent
    // again.
    void put(const std::string& key, std::string_view bytes, std::vector<std::string> headers,
             const std::string& what) {
        const std::string md5 = Hex(Digest(EVP_md5(), bytes));
        headers.push_back("Content-MD5: " + Base64(Digest(EVP_md5(), bytes)));
        const Exchange x = request("PUT", key, bytes, std::move(headers), what);
        if (x.status < 200 || x.status >= 300 || !S3ErrorCode(x.body).empty()) {
            failAnswer(x, what);
        }
        std::string etag = x.etag;
        // HTTP writes an ETag in quotes, which must go before the comparison with bare hex digits.
        if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') {
            etag = etag.substr(1, etag.size() - 2);
        }
        if (etag.empty()) {
            Fail(FailureKind::Transient, "File not confirmed",
                 what + ": the store did not confirm the bytes (no ETag)");
        }
        if (!EqualNoCase(etag, md5)) {
            Fail(FailureKind::Transient, "File not confirmed",
                 what + ": the store's ETag " + Quoted(etag, 80) + " is not the file's MD5 " + md5);
        }
        session = true;
    }

    // Prepares for requests without contacting the store. The flag is taken and cleared in one
    // step, so an abort that arrives just after it still stops the next request. An existing
    // handle is kept, and its settings are not checked again.
    void open() {
        if (abortRequested.exchange(false)) {
            dropConnection();  // an abort asked for between runs ends the kept connection
        }
        if (easy) {
            return;
        }
        checkSettings();
        makeEasy();
    }

    void dropConnection() noexcept {
        // The connection cache belongs to the multi handle: a new one starts afresh.
        std::lock_guard lock(multiLock);
        // The easy handle goes before the multi handle that ran it. With `easy` null, the next
        // open() checks the settings and makes a new one.
        easy.reset();
        multi.reset(curl_multi_init());
        session = false;
    }
};

// StartCurl() goes first because makeMulti() already calls libcurl. The settings are not checked
// until open(), so a target can be made with empty ones.
S3Target::S3Target(S3Settings settings, S3Options options) : impl_(std::make_unique<Impl>()) {
    StartCurl();
    impl_->settings = std::move(settings);
    impl_->options = options;
    impl_->makeMulti();
}

S3Target::~S3Target() = default;

// Equal settings keep the handle and its connection, so calling this before each run costs
// nothing. Changed ones take effect at the next open().
void S3Target::configure(S3Settings settings) {
    if (settings == impl_->settings) {
        return;
    }
    impl_->dropConnection();
    impl_->settings = std::move(settings);
}

void S3Target::open() {
    impl_->open();
}

// Reads the whole file into memory, as the digests and the request need all its bytes. A read
// error becomes FileUnreadable, which sets it apart from trouble with the store. Without a handle,
// request() opens the target itself.
void S3Target::send(const UploadItem& item, bool sameName) {
    const std::string what = "cannot send " + util::EscapeControls(item.remoteName);
    std::string bytes;
    try {
        bytes = util::ReadWholeFile(item.localPath);
    } catch (const std::runtime_error& e) {
        throw TargetError(FailureKind::FileUnreadable, e.what());
    }
    const std::string key = S3ObjectKey(impl_->settings.prefix, item, sameName);
    impl_->put(key, bytes,
               {"Content-Type: image/jpeg", "x-amz-meta-recorded-at: " + IsoUtc(item.recordedAtMs)},
               what);
}

// Writes a small object and removes it again, so the access key needs the right to delete as well
// as to write. open() comes first because it clears an old abort request, on which request() would
// fail. sameName is true, so the object lies directly under the prefix. If the DELETE fails, the
// object stays in the store.
void S3Target::probe() {
    impl_->open();
    UploadItem item;
    item.remoteName = std::string(kProbeName);
    const std::string key = S3ObjectKey(impl_->settings.prefix, item, true);
    const std::string what = "cannot write a test object";
    impl_->put(key, "vardeno connection test\n", {"Content-Type: text/plain"}, what);
    const Exchange x = impl_->request("DELETE", key, {}, {}, "cannot remove the test object");
    if (x.status < 200 || x.status >= 300) {
        impl_->failAnswer(x, "cannot remove the test object");
    }
}

void S3Target::close() noexcept {
    impl_->dropConnection();
}

void S3Target::requestAbort() noexcept {
    // The flag must be set before the wake-up: the other way round perform() could wake, find no
    // abort and wait again. The lock keeps dropConnection() from freeing the multi handle during
    // the call.
    impl_->abortRequested = true;
    std::lock_guard lock(impl_->multiLock);
    // Null when dropConnection() could not get a new handle from libcurl.
    if (impl_->multi) {
        curl_multi_wakeup(impl_->multi.get());
    }
}

// True from a confirmed PUT until a transfer fails or the connection is dropped. An error answer
// from the store leaves it as it was.
bool S3Target::connected() const {
    return impl_->session.load();
}

long S3Target::connectionsMade() const {
    return impl_->connections;
}

// The target starts with empty settings, which open() refuses with "no S3 endpoint is set" until
// `configure` has copied the shared ones.
WorkerTarget S3WorkerTarget(S3Options options) {
    auto target = std::make_unique<S3Target>(S3Settings{}, options);
    // Taken before the move below, which empties `target` but leaves the object where it is. The
    // `configure` function uses this pointer, so it must not be called once the target is gone.
    S3Target* s3 = target.get();
    return WorkerTarget{
        .target = std::move(target),
        .enabled = [](const UploadShared& shared) { return shared.Use_S3; },
        .account =
            [](const UploadShared& shared) {
                const S3Settings& s = shared.S3;
                // The line breaks keep neighbouring values apart, so "ab" and "c" do not give the
                // same text as "a" and "bc". The result contains both keys in plain text.
                return s.endpoint + '\n' + s.region + '\n' + s.bucket + '\n' + s.prefix + '\n' +
                       s.accessKey + '\n' + s.secretKey + '\n' + (s.pathStyle ? "1" : "0") + '\n' +
                       s.caFile;
            },
        .configure = [s3](const UploadShared& shared) { s3->configure(shared.S3); },
        .window = std::string(kS3Target),
        .configurationWaitsLong = true,
    };
}

std::unique_ptr<UploadWorker> MakeS3Worker(UploadShared& shared, UploadCallbacks callbacks,
                                           S3Options options, RetryOptions retry,
                                           UploadJournal* journal) {
    return std::make_unique<UploadWorker>(shared, std::move(callbacks), S3WorkerTarget(options),
                                          retry, journal);
}

}  // namespace vardeno::upload
