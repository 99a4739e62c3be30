// The object-storage target's keys and its reading of answers, and what it does with
// answers a real store gives only when something is wrong: a scripted HTTP server on
// loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <initializer_list>
#include <thread>

#include "FtpTlsSupport.h"
#include "S3TestSupport.h"
#include "upload/S3Target.h"
#include "upload/TargetFailure.h"

namespace vardeno::upload {
namespace {

using namespace s3test;
using ::testing::HasSubstr;
using ::testing::Not;
using Request = HttpRequest;
using Connection = FakeHttpStore::Connection;

// The secret that Settings() and the hand-made settings below sign with. It is long and unlike
// anything else in the tests, so a search for it in an authorization header or an error text finds
// it only if it really leaked there.
constexpr char kSecret[] = "fake-secret-key-never-shown";

// The key is prefix, day folder and file name joined by single slashes. Backslashes in the folder
// become slashes, outer slashes of the prefix are dropped, and an empty prefix leaves no leading
// slash. With `sameName` the day folder is left out: "cam1", "Img_.jpg" and "ZIVUD_2026_12_22/"
// give "cam1/Img_.jpg", so each picture lands on the same object.
TEST(S3ObjectKey, FollowsTheRecordingFolders) {
    struct Case {
        std::string prefix;
        UploadItem item;
        bool sameName;
        std::string key;
    };
    const Case cases[] = {
        {"cam1",
         {"", "I_16_50_40__00007.jpg", "ZIVUD_2026_12_22/"},
         false,
         "cam1/ZIVUD_2026_12_22/I_16_50_40__00007.jpg"},
        {"cam1",
         {"", "I_16_51_02__00042.jpg", "ZIVUD_2026_12_22/D0003/"},
         false,
         "cam1/ZIVUD_2026_12_22/D0003/I_16_51_02__00042.jpg"},
        {"cam1",
         {"", "I_16_51_02__00042.jpg", "ZIVUD_2026_12_22\\D0003\\"},
         false,
         "cam1/ZIVUD_2026_12_22/D0003/I_16_51_02__00042.jpg"},
        {"cam1", {"", "Img_.jpg", ""}, true, "cam1/Img_.jpg"},
        {"cam1", {"", "Img_.jpg", "ZIVUD_2026_12_22/"}, true, "cam1/Img_.jpg"},
        {"/shop/cam1/",
         {"", "I_1.jpg", "ZIVUD_2026_12_22/"},
         false,
         "shop/cam1/ZIVUD_2026_12_22/I_1.jpg"},
        {"", {"", "I_1.jpg", "ZIVUD_2026_12_22/"}, false, "ZIVUD_2026_12_22/I_1.jpg"},
        {"", {"", "Img_.jpg", ""}, true, "Img_.jpg"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.key, S3ObjectKey(c.prefix, c.item, c.sameName)) << c.prefix;
    }
}

// Encoding goes byte by byte: a space becomes %20, never "+", and a plus sign becomes %2B. A
// percent sign is itself encoded, so a key must pass through here once only; a second pass would
// turn %20 into %2520.
TEST(S3EncodeKey, KeepsUnreservedAndSlashesOnly) {
    EXPECT_EQ("cam1/ZIVUD_2026_12_22/I_1.jpg", S3EncodeKey("cam1/ZIVUD_2026_12_22/I_1.jpg"));
    EXPECT_EQ("my%20cam/a%2Bb%3F%23%25~", S3EncodeKey("my cam/a+b?#%~"));
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the
    // "c" of "che" would be read as part of \xbc. The two UTF-8 bytes C3 BC come out as %C3%BC.
    EXPECT_EQ("K%C3%BCche/x", S3EncodeKey("K\xc3\xbc"
                                          "che/x"));
}

// The code counts only as a complete Code element inside an Error element, with the blanks around
// it trimmed. Anything else, such as a body cut off in the middle or markup within the code, gives
// an empty string and not a partial code, so the caller falls back on the status alone.
TEST(S3ErrorCode, ReadsTheCodeOfAnErrorBody) {
    struct Case {
        std::string body;
        std::string code;
    };
    const Case cases[] = {
        {FakeHttpStore::ErrorBody("NoSuchBucket"), "NoSuchBucket"},
        {"<Error><Code> SlowDown </Code></Error>", "SlowDown"},
        {"", ""},
        {"<Error><Message>x</Message></Error>", ""},
        {"<Error><Code>NoSuch", ""},
        {"<Code>NoSuchBucket</Code>", ""},  // not inside an error
        {"<Error><Code>a<b>c</Code></Error>", ""},
        {"<ListBucketResult><Code>x</Code></ListBucketResult>", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.code, S3ErrorCode(c.body)) << c.body;
    }
}

// The status alone does not decide: 400 is Transient with RequestTimeout, Configuration with
// AuthorizationHeaderMalformed and FileRefused with EntityTooLarge. An error code under status 200
// is Transient even when the code is unknown. Of the redirects, 307 is Transient and 301 is
// Configuration, with or without a code.
TEST(S3FailureKind, SortsAnswersIntoTheWorkersKinds) {
    struct Case {
        long status;
        std::string code;
        FailureKind kind;
    };
    const Case cases[] = {
        {500, "InternalError", FailureKind::Transient},
        {503, "SlowDown", FailureKind::Transient},
        {502, "", FailureKind::Transient},
        {429, "", FailureKind::Transient},
        {400, "RequestTimeout", FailureKind::Transient},
        {400, "BadDigest", FailureKind::Transient},
        {400, "XAmzContentSHA256Mismatch", FailureKind::Transient},
        {200, "InternalError", FailureKind::Transient},
        {200, "WhoKnows", FailureKind::Transient},
        {307, "TemporaryRedirect", FailureKind::Transient},
        {403, "InvalidAccessKeyId", FailureKind::Configuration},
        {403, "SignatureDoesNotMatch", FailureKind::Configuration},
        {403, "AccessDenied", FailureKind::Configuration},
        {403, "RequestTimeTooSkewed", FailureKind::Configuration},
        {403, "", FailureKind::Configuration},
        {404, "NoSuchBucket", FailureKind::Configuration},
        {400, "AuthorizationHeaderMalformed", FailureKind::Configuration},
        {301, "PermanentRedirect", FailureKind::Configuration},
        {301, "", FailureKind::Configuration},
        {400, "EntityTooLarge", FailureKind::FileRefused},
        {400, "InvalidArgument", FailureKind::FileRefused},
        {411, "MissingContentLength", FailureKind::FileRefused},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.kind, S3FailureKind(c.status, c.code)) << c.status << " " << c.code;
    }
}

// Lower-case hex, the high four bits first, so the byte 0xAF gives "af". The case matters, since
// the results are compared as text with ETags and with the signed hash header.
std::string Hex(const unsigned char* bytes, unsigned int size) {
    std::string text;
    static constexpr char kDigits[] = "0123456789abcdef";
    for (unsigned int i = 0; i < size; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xf];
    }
    return text;
}

// Computed here with OpenSSL and not with the target's own code, so that a mistake in the target's
// hashing cannot agree with itself. The 16 bytes of the digest give 32 hex digits.
std::string Md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // EVP_Digest writes the real length to `size`; the buffer has room for the longest digest, so
    // only the first `size` bytes hold a value.
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
    return Hex(digest, size);
}

std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    return Hex(digest, size);
}

// The answer of a store that keeps what it is sent.
bool GoodAnswer(const Request& r, Connection& c) {
    // The ETag is the MD5 of the body as it arrived, in the quotes HTTP asks for, which is what
    // the target checks its file against. The result of send() is handed back because the return
    // value tells the server whether to keep the connection: false closes it.
    return c.send(FakeHttpStore::Reply("200 OK", "ETag: \"" + Md5Hex(r.body) + "\"\r\n"));
}

// Sending `item` fails with `kind`, in words holding each of `words`.
void ExpectSendFails(S3Target& target, const UploadItem& item, FailureKind kind,
                     std::initializer_list<std::string> words) {
    // Only a TargetError is caught. Another exception type leaves the function and fails the test
    // by itself, so a failure thrown as the wrong type is noticed too.
    try {
        target.send(item, false);
        ADD_FAILURE() << "sent";
    } catch (const TargetError& e) {
        EXPECT_EQ(kind, e.kind());
        for (const std::string& w : words) {
            // Parts of the text are enough, since the whole message may hold a port that differs
            // on each run.
            EXPECT_THAT(e.what(), HasSubstr(w));
        }
    }
}

class S3Fake : public ::testing::Test {
  protected:
    void SetUp() override { NoProxies(); }
    // Settings that work against `store`; a test changes just what it is about. Region and
    // addressing style keep their defaults, which the tests below see as us-east-1 and the bucket
    // as the first part of the path. The store has to be running before this is called, as the
    // endpoint holds its port.
    S3Settings Settings(const FakeHttpStore& store) const {
        S3Settings s;
        s.endpoint = store.endpoint();
        s.bucket = "vardeno";
        s.prefix = "cam1";
        s.accessKey = "FAKEACCESSKEY";
        s.secretKey = kSecret;
        return s;
    }
    // A recorded file of the day folder.
    UploadItem Recorded(const std::string& name, const std::string& bytes,
                        const std::string& dayFolder = "ZIVUD_2026_12_22/") {
        // The file lies directly in the temporary folder whatever `dayFolder` says; the day folder
        // only travels in the item and shapes the object key.
        const fs::path path = tmp_.path() / name;
        ftptest::WriteFile(path, bytes);
        // The last value is the recording time in milliseconds since 1970, UTC: 1798037440 seconds
        // is 2026-12-23 14:50:40, and the remaining 312 are the milliseconds. The signed-put test
        // expects exactly this time in x-amz-meta-recorded-at.
        return {path.string(), name, dayFolder, 1'798'037'440'312};
    }
    ftptest::TempDir tmp_;
};

TEST_F(S3Fake, SendsOneSignedPutPerFileOverOneConnection) {
    FakeHttpStore store(GoodAnswer);
    S3Target target(Settings(store));
    target.open();
    const std::string bytes = ftptest::PatternBytes(40'000, 1);
    target.send(Recorded("I_16_50_40__00007.jpg", bytes), false);
    target.send(Recorded("I_16_50_41__00008.jpg", ftptest::PatternBytes(100, 2)), false);
    target.send(
        Recorded("I_16_50_42__00009.jpg", ftptest::PatternBytes(100, 3), "ZIVUD_2026_12_22/D0003/"),
        false);
    // Asked before the requests are looked at: a finished send must leave the connection open for
    // the next file.
    EXPECT_TRUE(target.connected());

    const auto requests = store.requests();
    ASSERT_EQ(3u, requests.size());
    const Request& r = requests[0];
    EXPECT_EQ("PUT", r.method);
    EXPECT_EQ("/vardeno/cam1/ZIVUD_2026_12_22/I_16_50_40__00007.jpg", r.target);
    EXPECT_EQ("/vardeno/cam1/ZIVUD_2026_12_22/D0003/I_16_50_42__00009.jpg", requests[2].target);
    EXPECT_EQ(bytes, r.body);
    EXPECT_EQ("image/jpeg", r.headers.at("content-type"));
    // The hash of the very bytes sent, which ties the body to the signature; a fixed "unsigned"
    // marker in its place would fail here.
    EXPECT_EQ(Sha256Hex(bytes), r.headers.at("x-amz-content-sha256"));
    EXPECT_EQ("2026-12-23T14:50:40.312Z", r.headers.at("x-amz-meta-recorded-at"));
    unsigned char md5[EVP_MAX_MD_SIZE];
    unsigned int md5Size = 0;
    EVP_Digest(bytes.data(), bytes.size(), md5, &md5Size, EVP_md5(), nullptr);
    unsigned char b64[64] = {};
    // Content-MD5 carries the 16 raw bytes in base64, not the hex form used in the ETag. That
    // makes 24 characters, and EVP_EncodeBlock adds a closing zero, so 64 bytes are ample and the
    // buffer can be read as a C string.
    EVP_EncodeBlock(b64, md5, static_cast<int>(md5Size));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b64)), r.headers.at("content-md5"));
    const std::string& auth = r.headers.at("authorization");
    EXPECT_THAT(auth, HasSubstr("AWS4-HMAC-SHA256 Credential=FAKEACCESSKEY/"));
    EXPECT_THAT(auth, HasSubstr("/us-east-1/s3/aws4_request"));
    // Signature version 4 wants the signed header names in lower case, sorted and joined by
    // semicolons. The comma at the end of the expected text closes the list, so one more signed
    // header would fail the test.
    EXPECT_THAT(auth, HasSubstr("SignedHeaders=content-md5;content-type;host;"
                                "x-amz-content-sha256;x-amz-date;x-amz-meta-recorded-at,"));
    EXPECT_THAT(auth, Not(HasSubstr(kSecret)));
    // Counted on both sides: the store saw one connection for the three files, and the target
    // reports the same number of its own.
    EXPECT_EQ(1, store.connections());
    EXPECT_EQ(1, target.connectionsMade());
}

TEST_F(S3Fake, VirtualHostedStyleNamesTheBucketInTheHost) {
    FakeHttpStore store(GoodAnswer);
    S3Settings s = Settings(store);
    // A host name is needed here because the bucket becomes a label in front of it; nothing can be
    // put in front of an IP address such as 127.0.0.1.
    s.endpoint = "http://localhost:" + std::to_string(store.port());
    s.pathStyle = false;
    s.prefix = "shop/cam 2";
    S3Target target(s);
    target.open();
    target.send(Recorded("Img_.jpg", "x"), true);
    const auto requests = store.requests();
    ASSERT_EQ(1u, requests.size());
    // The bucket is gone from the path, the slash inside the prefix stays and its space is
    // encoded. The day folder is missing because the file was sent with `sameName`.
    EXPECT_EQ("/shop/cam%202/Img_.jpg", requests[0].target);
    EXPECT_EQ("vardeno.localhost:" + std::to_string(store.port()), requests[0].headers.at("host"));
}

TEST_F(S3Fake, ReconnectsWhenTheStoreClosedTheKeptConnection) {
    // Closes after each answer, as a store does with idle connections.
    FakeHttpStore store([](const Request& r, Connection& c) {
        // The result is dropped on purpose: the answer goes out whole, and the false below then
        // closes the connection.
        GoodAnswer(r, c);
        return false;
    });
    S3Target target(Settings(store));
    target.open();
    for (int i = 0; i < 3; ++i) {
        target.send(Recorded("I_" + std::to_string(i) + ".jpg", ftptest::PatternBytes(5000, 7)),
                    false);
    }
    // One request per file. A target that did not reconnect would already have thrown on the
    // second send, and one that sent a file again would show up as a fourth request.
    EXPECT_EQ(3u, store.requests().size());
}

// One scripted answer with what send() must make of it. `message` is a part of the error text, not
// all of it, and `answer` follows the rule of the fake store: returning false closes the
// connection.
struct BadAnswer {
    std::string name;
    std::function<bool(const Request&, Connection&)> answer;
    FailureKind kind;
    std::string message;
};

TEST_F(S3Fake, BadAnswersFailWithTheirKindAndPlainWords) {
    const auto reply = [](std::string status, std::string headers, std::string body) {
        // Captured by value because the handler is kept in the table and runs long after this call
        // has returned; references to the parameters would dangle by then.
        return [=](const Request&, Connection& c) {
            return c.send(FakeHttpStore::Reply(status, headers, body));
        };
    };
    const auto error = [&](std::string status, std::string code, std::string message = "") {
        return reply(status, "Content-Type: application/xml\r\n",
                     FakeHttpStore::ErrorBody(code, message));
    };
    // The table holds three sorts of trouble: a 200 that does not prove the bytes arrived, error
    // statuses with and without a code, and answers that are too long, cut short or absent.
    // Whatever leaves it open whether the file is stored has to be Transient, so that the file is
    // tried again.
    const std::vector<BadAnswer> cases = {
        {"no ETag", reply("200 OK", "", ""), FailureKind::Transient,
         "cannot send I_1.jpg: the store did not confirm the bytes (no ETag)"},
        {"wrong ETag", reply("200 OK", "ETag: \"0123456789abcdef0123456789abcdef\"\r\n", ""),
         FailureKind::Transient,
         "the store's ETag 0123456789abcdef0123456789abcdef is not the file's MD5"},
        {"200 with an error body",
         [](const Request& r, Connection& c) {
             // The ETag is right here, so only reading the body reveals the failure. A target that
             // stopped at the status and the ETag would count the file as sent.
             return c.send(FakeHttpStore::Reply("200 OK", "ETag: \"" + Md5Hex(r.body) + "\"\r\n",
                                                FakeHttpStore::ErrorBody("InternalError")));
         },
         FailureKind::Transient, "the store answered 200 with an error (200 InternalError)"},
        {"slow down", error("503 Slow Down", "SlowDown"), FailureKind::Transient,
         "answered 503 SlowDown"},
        {"server error", reply("500 Internal Server Error", "", ""), FailureKind::Transient,
         "answered 500"},
        {"too many requests", reply("429 Too Many Requests", "", ""), FailureKind::Transient,
         "answered 429"},
        {"request timeout", error("400 Bad Request", "RequestTimeout"), FailureKind::Transient,
         "answered 400 RequestTimeout"},
        {"unknown key", error("403 Forbidden", "InvalidAccessKeyId"), FailureKind::Configuration,
         "does not know the access key (403 InvalidAccessKeyId)"},
        {"wrong secret", error("403 Forbidden", "SignatureDoesNotMatch"),
         FailureKind::Configuration,
         "the secret key does not fit the access key at http://127.0.0.1:"},
        {"denied", error("403 Forbidden", "AccessDenied"), FailureKind::Configuration,
         "the access key may not write to the bucket vardeno"},
        {"missing bucket", error("404 Not Found", "NoSuchBucket"), FailureKind::Configuration,
         "the bucket vardeno does not exist at http://127.0.0.1:"},
        {"wrong region",
         error("400 Bad Request", "AuthorizationHeaderMalformed",
               "the region 'us-east-1' is wrong; expecting 'eu-central-1'"),
         FailureKind::Configuration,
         "refuses the region us-east-1 (400 AuthorizationHeaderMalformed): the region "
         "'us-east-1' is wrong; expecting 'eu-central-1'"},
        {"clock", error("403 Forbidden", "RequestTimeTooSkewed"), FailureKind::Configuration,
         "this computer's clock differs too much"},
        {"too large", error("400 Bad Request", "EntityTooLarge"), FailureKind::FileRefused,
         "answered 400 EntityTooLarge"},
        {"temporary redirect",
         reply("307 Temporary Redirect", "Location: http://127.0.0.2:1/vardeno/x\r\n", ""),
         FailureKind::Transient, "sends the bucket vardeno elsewhere (307): http://127.0.0.2:1/"},
        {"escaped words", error("500 Internal Server Error", "InternalError", "bad\x1b[31m"),
         FailureKind::Transient, "answered 500 InternalError: bad\\x1b[31m"},
        {"huge answer", reply("200 OK", "", std::string(1'000'000, 'x')), FailureKind::Transient,
         "the store's answer is longer than 64 KB"},
        {"closed without an answer", [](const Request&, Connection&) { return false; },
         FailureKind::Transient, "cannot send I_1.jpg: "},
        {"half an answer",
         [](const Request&, Connection& c) {
             // Promises 100 bytes, sends 3 and closes. The 200 has arrived by then, yet the answer
             // is incomplete and must not pass as a success.
             c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
             return false;
         },
         FailureKind::Transient, "cannot send I_1.jpg: "},
    };
    for (const BadAnswer& c : cases) {
        SCOPED_TRACE(c.name);
        // A store and a target of its own for each case, so neither a kept connection nor an
        // earlier request can change the count at the end of the loop.
        FakeHttpStore store(c.answer);
        S3Target target(Settings(store));
        target.open();
        try {
            target.send(Recorded("I_1.jpg", ftptest::PatternBytes(3000, 5)), false);
            ADD_FAILURE() << "sent";
        } catch (const TargetError& e) {
            EXPECT_EQ(c.kind, e.kind());
            EXPECT_THAT(e.what(), HasSubstr(c.message));
            // The texts are meant to be shown to the user, so the secret key must not appear in
            // them, whatever the store answered.
            EXPECT_THAT(e.what(), Not(HasSubstr(kSecret)));
            // The words the status line shows while the next try waits.
            const auto* failure = dynamic_cast<const TargetFailure*>(&e);
            // Catching the base type is not enough: the object thrown must really be a
            // TargetFailure, as only that one has state(). Being an ASSERT, this leaves the whole
            // test, and the cases after a failing one do not run.
            ASSERT_NE(nullptr, failure);
            EXPECT_FALSE(failure->state().empty());
        }
        // Exactly one request, even for Transient answers: send() does not try again by itself but
        // leaves that to its caller.
        EXPECT_EQ(1u, store.requests().size());
    }
}

TEST_F(S3Fake, ARedirectToAnotherHostIsNeverFollowed) {
    // Set up to accept anything, so a target that followed the redirect would succeed, and the
    // test would notice it both by send() returning and by the request counted here. It is
    // declared before `store` because the handler below refers to it and must not outlive it.
    FakeHttpStore elsewhere(GoodAnswer);
    const std::string to = elsewhere.endpoint() + "/vardeno/cam1/ZIVUD_2026_12_22/I_1.jpg";
    FakeHttpStore store([&](const Request&, Connection& c) {
        // The other address is offered in both places a store may use, the Location header and the
        // Endpoint element of the body.
        return c.send(FakeHttpStore::Reply("301 Moved Permanently", "Location: " + to + "\r\n",
                                           "<Error><Code>PermanentRedirect</Code><Endpoint>" +
                                               elsewhere.endpoint() + "</Endpoint></Error>"));
    });
    S3Target target(Settings(store));
    target.open();
    ExpectSendFails(
        target, Recorded("I_1.jpg", "abc"), FailureKind::Configuration,
        {"sends the bucket vardeno elsewhere (301 PermanentRedirect): " + elsewhere.endpoint(),
         "a redirect is never followed"});
    EXPECT_EQ(0u, elsewhere.requests().size());
}

TEST_F(S3Fake, ASlowAnswerEndsAtTheRequestDeadline) {
    FakeHttpStore store([](const Request&, Connection& c) {
        // Status and headers arrive at once, so the deadline has to cover the body as well and not
        // just the wait for the first byte.
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
        // Five bytes a second: above the stall limit, so only the deadline ends it.
        for (int i = 0; i < 40 && c.send("x"); ++i) {
            std::this_thread::sleep_for(200ms);
        }
        return false;
    });
    S3Options options;
    options.requestTimeout = 2s;
    S3Target target(Settings(store), options);
    target.open();
    ExpectSendFails(target, Recorded("I_1.jpg", "abc"), FailureKind::Transient, {"timed out"});
}

TEST_F(S3Fake, AnAbortFromAnotherThreadEndsTheRequestAtOnce) {
    // Written by the test and read by the server's thread, hence atomic. It is declared before the
    // store so that it outlives the handler that refers to it.
    std::atomic<bool> answered{false};
    FakeHttpStore store([&](const Request&, Connection&) {
        // Silent for longer than the test waits: only the abort ends the request.
        for (int i = 0; i < 200 && !answered.load(); ++i) {
            std::this_thread::sleep_for(50ms);
        }
        return false;
    });
    S3Options options;
    // Both limits are raised far above the 10 seconds the handler stays silent at most (200 waits
    // of 50 ms), so neither can end the request before the abort does.
    options.requestTimeout = 60s;
    options.stallTime = 60s;
    S3Target target(Settings(store), options);
    target.open();
    std::thread aborter([&] {
        // Waits until the store has received the request, so the abort hits one that is under way
        // and not one still to be started.
        ftptest::WaitUntil([&] { return !store.requests().empty(); });
        target.requestAbort();
    });
    ExpectSendFails(target, Recorded("I_1.jpg", "abc"), FailureKind::Aborted, {});
    // Lets the handler return at its next look, within about 50 ms, instead of sitting out its 10
    // seconds.
    answered = true;
    aborter.join();
    // The next run opens afresh and sends.
    FakeHttpStore good(GoodAnswer);
    S3Target again(Settings(good));
    again.requestAbort();  // asked for between runs: the next open() starts clean
    again.open();
    again.send(Recorded("I_2.jpg", "abc"), false);
    EXPECT_EQ(1u, good.requests().size());
}

TEST_F(S3Fake, NoStoreListeningIsTransient) {
    std::uint16_t port;
    {
        // The listener gets a port from the system and gives it up at the end of this block, which
        // leaves a number nobody is expected to listen on.
        ftptest::Listener closed;
        port = closed.port();
    }
    S3Settings s;
    s.endpoint = "http://127.0.0.1:" + std::to_string(port);
    s.bucket = "vardeno";
    s.accessKey = "a";
    s.secretKey = kSecret;
    S3Target target(s);
    // Stands outside any check because it must succeed: open() does not need the store to be
    // reachable, so a store that is down shows only when a file is sent.
    target.open();
    ExpectSendFails(target, Recorded("I_1.jpg", "abc"), FailureKind::Transient,
                    {"cannot send I_1.jpg: "});
    EXPECT_FALSE(target.connected());
}

TEST_F(S3Fake, AFileThatCannotBeReadIsUnreadable) {
    FakeHttpStore store(GoodAnswer);
    S3Target target(Settings(store));
    target.open();
    // The path is never written. The kind differs from FileRefused: here the trouble is the local
    // file, not the store's opinion of it.
    UploadItem gone{(tmp_.path() / "gone.jpg").string(), "gone.jpg", "ZIVUD_2026_12_22/", 0};
    ExpectSendFails(target, gone, FailureKind::FileUnreadable, {"gone.jpg"});
    // Not even a connection's worth of request went out, so the file is read before anything is
    // sent.
    EXPECT_TRUE(store.requests().empty());
}

// Each case spoils one setting of an otherwise working set, so the message can only come from that
// one. The texts are checked because they are what tells the user which field to correct.
TEST_F(S3Fake, SettingsThatCannotWorkAreConfigurationErrors) {
    struct Case {
        std::string name;
        std::function<void(S3Settings&)> change;
        std::string message;
    };
    const Case cases[] = {
        {"no endpoint", [](S3Settings& s) { s.endpoint.clear(); }, "no S3 endpoint is set"},
        {"ftp endpoint", [](S3Settings& s) { s.endpoint = "ftp://s3.example.com"; },
         "must start with https:// or http://"},
        {"not an address", [](S3Settings& s) { s.endpoint = "http://"; },
         "is not an address such as https://s3.example.com"},
        {"user in the endpoint", [](S3Settings& s) { s.endpoint = "http://me@127.0.0.1:1"; },
         "may hold neither a query nor a user name"},
        {"no bucket", [](S3Settings& s) { s.bucket.clear(); }, "no S3 bucket is set"},
        {"bucket with a slash", [](S3Settings& s) { s.bucket = "a/b"; },
         "\"a/b\" is not a bucket name"},
        {"region with a colon", [](S3Settings& s) { s.region = "us:east"; },
         "is not a region name"},
        {"no secret", [](S3Settings& s) { s.secretKey.clear(); },
         "the S3 access key and secret key must both be set"},
        {"no access key", [](S3Settings& s) { s.accessKey.clear(); },
         "the S3 access key and secret key must both be set"},
    };
    FakeHttpStore store(GoodAnswer);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        S3Settings s = Settings(store);
        c.change(s);
        // Built outside the try block: the constructor has to accept bad settings, and open() is
        // the place that reports them.
        S3Target target(s);
        try {
            target.open();
            ADD_FAILURE() << "opened";
        } catch (const TargetError& e) {
            EXPECT_EQ(FailureKind::Configuration, e.kind());
            EXPECT_THAT(e.what(), HasSubstr(c.message));
        }
    }
    // The store was running all along, so an empty list shows that the settings were judged
    // without asking it.
    EXPECT_TRUE(store.requests().empty());
}

TEST_F(S3Fake, TheProbeWritesAndRemovesASmallObject) {
    FakeHttpStore store([](const Request& r, Connection& c) {
        // A delete is answered with 204 and no ETag, as S3 does, so the probe may not demand an
        // ETag for it.
        if (r.method == "DELETE") {
            return c.send(FakeHttpStore::Reply("204 No Content"));
        }
        return GoodAnswer(r, c);
    });
    S3Target target(Settings(store));
    // Called without open() before it, so the probe has to prepare the connection by itself.
    target.probe();
    const auto requests = store.requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("PUT", requests[0].method);
    // The test object lies under the prefix, so the probe needs the same write permission there as
    // the recordings do.
    EXPECT_EQ("/vardeno/cam1/.vardeno-connection-test", requests[0].target);
    EXPECT_EQ("DELETE", requests[1].method);
    EXPECT_EQ("/vardeno/cam1/.vardeno-connection-test", requests[1].target);
    // A request without a body still carries a signed hash, that of zero bytes.
    EXPECT_EQ(Sha256Hex(""), requests[1].headers.at("x-amz-content-sha256"));
}

// A store over TLS: Python's HTTP server with a certificate for "localhost" from a CA
// of the test's own, keeping nothing and confirming each body's MD5.
class HttpsStore {
  public:
    // The port is chosen before the script starts, as it goes to it as an argument. The
    // constructor returns only once the port accepts connections, so a test can send straight
    // away.
    HttpsStore(const fs::path& log, const ftptest::CertificateFiles& files)
        : port_(ftptest::FreePort()) {
        // HTTP/1.1 keeps the connection open between requests, which is why the PUT answer states
        // a length of 0; without it the client could not tell where the answer ends. HTTPServer
        // serves one connection at a time, so a connection still held by one client keeps the next
        // one waiting.
        static const char* script = R"(
import hashlib, http.server, ssl, sys
cert, key, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
class Store(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def do_PUT(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', 0)))
        self.send_response(200)
        self.send_header('ETag', '"%s"' % hashlib.md5(body).hexdigest())
        self.send_header('Content-Length', '0')
        self.end_headers()
    def do_DELETE(self):
        self.send_response(204)
        self.end_headers()
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server = http.server.HTTPServer(('127.0.0.1', port), Store)
server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
)";
        pid_ = ftptest::SpawnLogged({"/usr/bin/python3", "-c", script, files.cert.string(),
                                     files.key.string(), std::to_string(port_)},
                                    log);
        if (!ftptest::WaitUntil([this] { return ftptest::PortAccepts(port_); })) {
            // The script's output goes to the log, so its text is put into the exception;
            // otherwise a missing module or a port in use would look like a plain timeout.
            throw std::runtime_error("the HTTPS store did not open its port: " +
                                     ftptest::ReadFile(log));
        }
    }
    // SIGTERM ends the Python process and waitpid() collects it, so no process or zombie is left
    // and the port is free again.
    ~HttpsStore() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    // One object owns the process: a copy would signal and wait for the same pid a second time,
    // when it might already belong to another process.
    HttpsStore(const HttpsStore&) = delete;
    HttpsStore& operator=(const HttpsStore&) = delete;
    std::uint16_t port() const { return port_; }

  private:
    std::uint16_t port_;
    // Replaced in the constructor before the destructor can ever run. That matters because kill()
    // with -1 signals every process the user may signal.
    pid_t pid_ = -1;
};

TEST_F(S3Fake, TlsIsVerifiedAgainstTheSystemStoreAndTheCaFile) {
    const ftptest::TestCertificates certs(tmp_.path() / "certs");
    HttpsStore store(tmp_.path() / "https.log", certs.localhost());
    const std::string port = std::to_string(store.port());
    struct Case {
        std::string name;
        std::string endpoint;
        std::string caFile;
        std::string failure;  // empty: sent
    };
    const Case cases[] = {
        {"trusted through the CA file", "https://localhost:" + port, certs.ca().string(), ""},
        {"not in the system store", "https://localhost:" + port, "",
         "the TLS certificate of https://localhost:" + port + " cannot be trusted"},
        {"not the name of the certificate", "https://127.0.0.1:" + port, certs.ca().string(),
         "the TLS certificate of https://127.0.0.1:" + port + " cannot be trusted"},
        {"a CA file that is not there", "https://localhost:" + port,
         (tmp_.path() / "none.pem").string(), "cannot be trusted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        S3Settings s;
        s.endpoint = c.endpoint;
        s.bucket = "vardeno";
        s.accessKey = "a";
        s.secretKey = kSecret;
        s.caFile = c.caFile;
        S3Target target(s);
        // Succeeds in each case, even with a CA file that does not exist: trust is decided in the
        // handshake, so the failure belongs to send().
        target.open();
        try {
            target.send(Recorded("I_1.jpg", ftptest::PatternBytes(2000, 1)), false);
            // Reached only when the file was sent, so a case that names a failure fails here.
            EXPECT_EQ("", c.failure);
        } catch (const TargetError& e) {
            // Catches the opposite mistake, a failure in the case that should send. The text check
            // below could not, since every string contains the empty one.
            EXPECT_NE("", c.failure) << e.what();
            EXPECT_EQ(FailureKind::Configuration, e.kind()) << e.what();
            EXPECT_THAT(e.what(), HasSubstr(c.failure));
        }
    }
}

}  // namespace
}  // namespace vardeno::upload
