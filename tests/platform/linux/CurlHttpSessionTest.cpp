#include <gtest/gtest.h>
#include <sys/stat.h>

#include <dirent.h>

#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "testsupport/PlainHttpServer.h"
#include "testsupport/Ports.h"
#include "testsupport/Process.h"
#include "testsupport/TestHttpsServer.h"
#include "platform/linux/CurlHttpSession.h"
#include "platform/linux/PosixProcess.h"
#include "platform/linux/RunLoop.h"

using namespace quillant;
using namespace quillant::backend;
using namespace std::chrono_literals;
using quillant::linux_platform::CurlHttpSession;
using quillant::testing::PlainHttpServer;
using quillant::testing::ScriptedReply;
using quillant::testing::TestHttpsServer;
using Action = ScriptedReply::Action;
using TKind = TransportError::Kind;

namespace {

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string binaryBody(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131) ^ (i >> 7));
    return s;
}

class CurlSessionTest : public ::testing::Test {
protected:
    TestHttpsServer server;
    linux_platform::RunLoop loop;
    std::unique_ptr<CurlHttpSession> session = makeSession({});

    std::unique_ptr<CurlHttpSession> makeSession(CurlHttpSession::Options options, bool trustServer = true) {
        if (trustServer) options.extraCAFile = server.caFile();
        return std::make_unique<CurlHttpSession>(loop, options);
    }

    HttpRequest request(std::string path, std::string method = "GET") {
        HttpRequest r;
        r.url = server.baseURL() + path;
        r.method = std::move(method);
        r.timeout = 10s;
        return r;
    }

    HttpResult run(HttpRequest r, CurlHttpSession* via = nullptr) {
        std::optional<HttpResult> out;
        int calls = 0;
        auto mainThread = std::this_thread::get_id();
        (via ? via : session.get())->send(std::move(r), [&](HttpResult result) {
            EXPECT_EQ(std::this_thread::get_id(), mainThread);
            ++calls;
            out = std::move(result);
        });
        EXPECT_TRUE(loop.runUntil([&] { return out.has_value(); }, 20s));
        loop.runUntil([] { return false; }, 20ms);  // a second completion would show up here
        EXPECT_EQ(calls, 1);
        return out ? std::move(*out) : HttpResult{TransportError{TKind::other, "no completion"}};
    }

    HttpResult fetch(HttpRequest r, const std::filesystem::path& destination) {
        std::optional<HttpResult> out;
        session->download(std::move(r), destination, [&](HttpResult result) { out = std::move(result); });
        EXPECT_TRUE(loop.runUntil([&] { return out.has_value(); }, 20s));
        return out ? std::move(*out) : HttpResult{TransportError{TKind::other, "no completion"}};
    }
};

TEST_F(CurlSessionTest, SendsExactlyWhatWasAskedAndReturnsTheAnswer) {
    server.enqueue(ScriptedReply{201, {{"X-Reply", "a b"}, {"Content-Type", "text/plain"}}, "created",
                                 Action::respond});
    auto r = request("/v1/fix?x=1", "POST");
    r.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer t0k"}, {"X-Empty", ""}};
    r.body = std::string(4000, 'b');  // large enough that curl would otherwise ask for 100-continue
    auto result = run(r);

    ASSERT_TRUE(std::holds_alternative<HttpResponse>(result));
    const auto& response = std::get<HttpResponse>(result);
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.header("x-reply"), "a b");
    EXPECT_EQ(response.body, "created");
    EXPECT_FALSE(response.bodyExceededLimit);

    auto got = server.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].target, "/v1/fix?x=1");
    EXPECT_EQ(got[0].header("Content-Type"), "application/json");
    EXPECT_EQ(got[0].header("Authorization"), "Bearer t0k");
    EXPECT_LT(got[0].indexOf("Content-Type"), got[0].indexOf("Authorization"));
    EXPECT_LT(got[0].indexOf("Authorization"), got[0].indexOf("X-Empty"));
    EXPECT_EQ(got[0].header("X-Empty"), "");
    EXPECT_EQ(got[0].indexOf("Expect"), -1);
    EXPECT_EQ(got[0].body, *r.body);
}

TEST_F(CurlSessionTest, ReusesOneConnectionForSuccessiveRequests) {
    for (int i = 0; i < 3; ++i) server.enqueue(ScriptedReply::json(200, "{}"));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(std::holds_alternative<HttpResponse>(run(request("/v1/validate"))));
    EXPECT_EQ(server.connectionCount(), 1);
}

enum class Scenario { refused, untrusted, stalls, closesMidBody, closesWithoutReply, headerInjection, fileScheme };

struct FailureRow {
    const char* name;
    Scenario scenario;
    TKind kind;
    std::string descriptionContains;
    std::size_t requestsReceived;
};

class TransportFailure : public CurlSessionTest, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(TransportFailure, IsReportedWithCurlsOwnWords) {
    const FailureRow& row = GetParam();
    auto r = request("/v1/fix", "POST");
    r.body = "{}";
    std::unique_ptr<CurlHttpSession> other;
    CurlHttpSession* via = session.get();
    switch (row.scenario) {
        case Scenario::refused:
            r.url = "https://127.0.0.1:" + std::to_string(quillant::testing::unusedLoopbackPort()) + "/v1/fix";
            break;
        case Scenario::untrusted:
            other = makeSession({}, /*trustServer=*/false);
            via = other.get();
            break;
        case Scenario::stalls:
            r.timeout = 300ms;
            server.enqueue(ScriptedReply::with(Action::stall));
            break;
        case Scenario::closesMidBody:
            server.enqueue(ScriptedReply::with(Action::closeMidBody));
            break;
        case Scenario::closesWithoutReply:
            server.enqueue(ScriptedReply::with(Action::closeWithoutReply));
            break;
        case Scenario::headerInjection:
            r.headers = {{"Authorization", "Bearer k\r\nX-Injected: 1"}};
            break;
        case Scenario::fileScheme:
            r.url = "file:///etc/hostname";
            break;
    }
    auto result = run(r, via);
    ASSERT_TRUE(std::holds_alternative<TransportError>(result));
    const auto& error = std::get<TransportError>(result);
    EXPECT_EQ(error.kind, row.kind) << error.description;
    EXPECT_NE(error.description.find(row.descriptionContains), std::string::npos) << error.description;
    EXPECT_EQ(server.requestCount(), row.requestsReceived);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TransportFailure,
    ::testing::Values(FailureRow{"connection_refused", Scenario::refused, TKind::cannotConnect, "onnect", 0},
                      FailureRow{"untrusted_certificate", Scenario::untrusted, TKind::tls, "certificate", 0},
                      FailureRow{"time_out", Scenario::stalls, TKind::timedOut, "timed out", 1},
                      FailureRow{"closes_mid_body", Scenario::closesMidBody, TKind::other, "transfer closed", 1},
                      FailureRow{"closes_without_reply", Scenario::closesWithoutReply, TKind::other, "Empty reply", 1},
                      FailureRow{"line_break_in_header", Scenario::headerInjection, TKind::invalidRequest,
                                 "Authorization", 0},
                      FailureRow{"file_scheme", Scenario::fileScheme, TKind::other, "file", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CurlSessionTest, BodiesPastTheBoundAreDroppedButTheStatusCounts) {
    CurlHttpSession::Options options;
    options.maxBodyBytes = 1024;
    auto bounded = makeSession(options);
    server.enqueue(ScriptedReply{500, {}, std::string(1024, 'x'), Action::respond});
    server.enqueue(ScriptedReply{500, {}, std::string(200'000, 'x'), Action::respond});

    auto atBound = std::get<HttpResponse>(run(request("/a"), bounded.get()));
    EXPECT_EQ(atBound.body.size(), 1024u);
    EXPECT_FALSE(atBound.bodyExceededLimit);

    auto past = std::get<HttpResponse>(run(request("/b"), bounded.get()));
    EXPECT_EQ(past.status, 500);
    EXPECT_TRUE(past.bodyExceededLimit);
    EXPECT_TRUE(past.body.empty());
}

TEST_F(CurlSessionTest, CancelEndsAStalledTransferAtOnce) {
    server.enqueue(ScriptedReply::with(Action::stall));
    std::optional<HttpResult> out;
    auto handle = session->send(request("/slow"), [&](HttpResult r) { out = std::move(r); });
    ASSERT_TRUE(server.waitForRequests(1));
    handle.cancel();
    handle.cancel();
    ASSERT_TRUE(loop.runUntil([&] { return out.has_value(); }, 5s));
    ASSERT_TRUE(std::holds_alternative<TransportError>(*out));
    EXPECT_EQ(std::get<TransportError>(*out).kind, TKind::cancelled);
}

TEST_F(CurlSessionTest, ClosingTheSessionCompletesWhatIsPending) {
    server.enqueue(ScriptedReply::with(Action::stall));
    std::optional<HttpResult> out;
    auto handle = session->send(request("/slow"), [&](HttpResult r) { out = std::move(r); });
    ASSERT_TRUE(server.waitForRequests(1));
    session.reset();
    handle.cancel();  // harmless once the session is gone
    ASSERT_TRUE(loop.runUntil([&] { return out.has_value(); }, 5s));
    EXPECT_EQ(std::get<TransportError>(*out).kind, TKind::cancelled);
}

TEST_F(CurlSessionTest, DownloadsFollowRedirectsIntoAPrivateFile) {
    auto dest = server.scratchDir() / "update.zip";
    { std::ofstream(dest) << "stale"; }
    ::chmod(dest.c_str(), 0644);
    std::string payload = binaryBody(300'000);
    server.enqueue(ScriptedReply{302, {{"Location", "/files/q.zip"}}, "", Action::respond});
    server.enqueue(ScriptedReply{200, {}, payload, Action::respond});

    HttpRequest r = request("/download");
    std::vector<std::pair<std::uint64_t, std::uint64_t>> told;
    r.progress = [&](std::uint64_t received, std::uint64_t total) { told.emplace_back(received, total); };
    auto result = fetch(std::move(r), dest);
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(result));
    EXPECT_EQ(std::get<HttpResponse>(result).status, 200);
    EXPECT_TRUE(std::get<HttpResponse>(result).body.empty());
    EXPECT_EQ(readFile(dest), payload);
    // The archive's progress, told before the completion and by the percent, ends whole.
    ASSERT_FALSE(told.empty());
    EXPECT_LE(told.size(), 101u);
    EXPECT_EQ(told.back(), (std::pair<std::uint64_t, std::uint64_t>{payload.size(), payload.size()}));
    struct stat st {};
    ASSERT_EQ(::stat(dest.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto got = server.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].target, "/files/q.zip");
}

TEST_F(CurlSessionTest, DownloadOfAnErrorPageIsSavedWithItsStatus) {
    auto dest = server.scratchDir() / "page.zip";
    server.enqueue(ScriptedReply{404, {}, "<html>gone</html>", Action::respond});
    auto result = fetch(request("/missing"), dest);
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(result));
    EXPECT_EQ(std::get<HttpResponse>(result).status, 404);
    EXPECT_EQ(readFile(dest), "<html>gone</html>");
}

TEST_F(CurlSessionTest, FailedDownloadsLeaveNoFile) {
    CurlHttpSession::Options options;
    options.maxDownloadBytes = 1000;
    session = makeSession(options);
    auto dest = server.scratchDir() / "partial.zip";

    server.enqueue(ScriptedReply::with(Action::closeMidBody));
    auto broken = fetch(request("/broken"), dest);
    ASSERT_TRUE(std::holds_alternative<TransportError>(broken));
    EXPECT_FALSE(std::filesystem::exists(dest));

    server.enqueue(ScriptedReply{200, {}, binaryBody(5000), Action::respond});
    auto big = fetch(request("/big"), dest);
    ASSERT_TRUE(std::holds_alternative<TransportError>(big));
    EXPECT_EQ(std::get<TransportError>(big).kind, TKind::tooLarge);
    EXPECT_FALSE(std::filesystem::exists(dest));
}

class ApiRedirect : public CurlSessionTest, public ::testing::WithParamInterface<int> {};

TEST_P(ApiRedirect, IsTheAnswerAndIsNeverFollowed) {
    server.enqueue(ScriptedReply{GetParam(), {{"Location", "/elsewhere"}}, "moved", Action::respond});
    server.enqueue(ScriptedReply::json(200, R"({"corrected":"from the redirect's target"})"));
    auto r = request("/v1/fix", "POST");
    r.body = "{}";
    auto result = run(r);
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(result));
    EXPECT_EQ(std::get<HttpResponse>(result).status, GetParam());
    EXPECT_EQ(std::get<HttpResponse>(result).header("Location"), "/elsewhere");
    EXPECT_EQ(server.requestCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Statuses, ApiRedirect, ::testing::Values(301, 302, 303, 307, 308));

// Downloads: where each redirect may lead. `hops` same-origin redirects come
// first, then one to `finalTarget` (on the plain server, another loopback
// host, or the HTTPS server itself).
enum class Leg { httpsToHttps, httpsToPlainLoopback, plainToSameHost, plainToOtherLoopbackHost };

struct DownloadRedirectRow {
    const char* name;
    Leg leg;
    int hops;
    bool succeeds;
    std::string errorContains;
};

class DownloadRedirect : public CurlSessionTest, public ::testing::WithParamInterface<DownloadRedirectRow> {};

TEST_P(DownloadRedirect, FollowsOnlyWhatThePolicyAllows) {
    const auto& row = GetParam();
    const std::string payload = binaryBody(5000);
    PlainHttpServer other("127.0.0.2", 0, [&](const std::string&) { return PlainHttpServer::reply(200, "", payload); });
    std::string otherURL = other.baseURL() + "/q.zip";
    std::unique_ptr<PlainHttpServer> plain;
    HttpRequest r = request("/start");
    switch (row.leg) {
        case Leg::httpsToHttps:
        case Leg::httpsToPlainLoopback: {
            for (int i = 0; i < row.hops; ++i)
                server.enqueue(ScriptedReply{302, {{"Location", "/hop" + std::to_string(i)}}, "", Action::respond});
            plain = std::make_unique<PlainHttpServer>("127.0.0.1", 0, [&](const std::string&) {
                return PlainHttpServer::reply(200, "", payload);
            });
            if (row.leg == Leg::httpsToPlainLoopback)
                server.enqueue(ScriptedReply{307, {{"Location", plain->baseURL() + "/q.zip"}}, "", Action::respond});
            else
                server.enqueue(ScriptedReply{200, {}, payload, Action::respond});
            break;
        }
        case Leg::plainToSameHost:
        case Leg::plainToOtherLoopbackHost: {
            plain = std::make_unique<PlainHttpServer>("127.0.0.1", 0, [&, row, otherURL](const std::string& target) {
                if (target == "/start")
                    return PlainHttpServer::reply(
                        301, "Location: " + (row.leg == Leg::plainToSameHost ? std::string("/q.zip") : otherURL) + "\r\n",
                        "moved");
                return PlainHttpServer::reply(200, "", payload);
            });
            r.url = plain->baseURL() + "/start";
            break;
        }
    }
    auto dest = server.scratchDir() / "redirected.zip";
    auto result = fetch(r, dest);
    if (row.succeeds) {
        ASSERT_TRUE(std::holds_alternative<HttpResponse>(result)) << std::get<TransportError>(result).description;
        EXPECT_EQ(std::get<HttpResponse>(result).status, 200);
        EXPECT_EQ(readFile(dest), payload);  // only the last hop's body
    } else {
        ASSERT_TRUE(std::holds_alternative<TransportError>(result));
        EXPECT_NE(std::get<TransportError>(result).description.find(row.errorContains), std::string::npos)
            << std::get<TransportError>(result).description;
        EXPECT_FALSE(std::filesystem::exists(dest));
    }
    if (row.leg == Leg::httpsToPlainLoopback) {
        EXPECT_EQ(plain->connectionCount(), 0);
    }
    if (row.leg == Leg::plainToOtherLoopbackHost) {
        EXPECT_EQ(other.connectionCount(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DownloadRedirect,
    ::testing::Values(DownloadRedirectRow{"https_five_hops", Leg::httpsToHttps, 5, true, ""},
                      DownloadRedirectRow{"https_six_hops", Leg::httpsToHttps, 6, false, "Too many redirects"},
                      DownloadRedirectRow{"https_down_to_http", Leg::httpsToPlainLoopback, 0, false, "Refused a redirect"},
                      // Code never comes over plain http, not even from loopback.
                      DownloadRedirectRow{"loopback_same_host", Leg::plainToSameHost, 0, false, "Refused a redirect"},
                      DownloadRedirectRow{"loopback_to_other_host", Leg::plainToOtherLoopbackHost, 0, false,
                                          "Refused a redirect"}),
    [](const auto& info) { return std::string(info.param.name); });

// Listens on the port as nobody and prints what reached it.
quillant::testing::Process startSquatter(int port) {
    const std::string impostor =
        "import socket,sys\n"
        "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
        "s.bind(('127.0.0.1', int(sys.argv[1]))); s.listen(4); print('listening', flush=True)\n"
        "c,_=s.accept(); c.settimeout(2); got=b''\n"
        "try:\n"
        "    while True:\n"
        "        d=c.recv(4096)\n"
        "        if not d: break\n"
        "        got+=d\n"
        "except Exception: pass\n"
        "print('got', len(got), got, flush=True)\n";
    return quillant::testing::Process::start(
        {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "/usr/bin/python3", "-c", impostor, std::to_string(port)});
}

// Another local user took the loopback port first: no byte of the request
// (the key in it) reaches them, and the failure says why. Run for real as
// nobody, through setpriv.
TEST_F(CurlSessionTest, APlainLoopbackPortHeldByAnotherUserGetsNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a listener as another user";
    const int port = quillant::testing::unusedLoopbackPort();
    auto squatter = startSquatter(port);
    ASSERT_TRUE(squatter.waitForLine("listening", 10s));

    HttpRequest r;
    r.url = "http://127.0.0.1:" + std::to_string(port) + "/v1/validate";
    r.headers = {{"Authorization", "Bearer ql_secret_0123456789"}};
    r.timeout = 10s;
    auto result = run(r);
    ASSERT_TRUE(std::holds_alternative<TransportError>(result));
    const auto& error = std::get<TransportError>(result);
    EXPECT_EQ(error.kind, TKind::cannotConnect);
    EXPECT_NE(error.description.find("held by another user of this computer"), std::string::npos) << error.description;
    std::vector<std::string> lines;
    ASSERT_TRUE(squatter.waitForLine("got", 10s, &lines));
    EXPECT_EQ(lines.back(), "got 0 b''");
}

// A connection kept alive is not checked again before each request; that
// must not let a later connection to the same port skip its check once
// another user has taken the port.
TEST_F(CurlSessionTest, AnotherUserTakingThePortAfterOursWentGetsNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a listener as another user";
    std::optional<PlainHttpServer> ours(std::in_place);
    const int port = ours->port();
    HttpRequest r;
    r.url = ours->baseURL() + "/v1/validate";
    r.headers = {{"Authorization", "Bearer ql_secret_0123456789"}};
    r.timeout = 10s;
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(std::holds_alternative<HttpResponse>(run(r)));
    ours.reset();

    auto squatter = startSquatter(port);
    ASSERT_TRUE(squatter.waitForLine("listening", 10s));
    auto result = run(r);
    ASSERT_TRUE(std::holds_alternative<TransportError>(result));
    EXPECT_NE(std::get<TransportError>(result).description.find("held by another user of this computer"),
              std::string::npos);
    std::vector<std::string> lines;
    ASSERT_TRUE(squatter.waitForLine("got", 10s, &lines));
    EXPECT_EQ(lines.back(), "got 0 b''");
}

// What a child started the way quillant starts its children (the updater's
// unzip and hand-over) finds open beyond its standard descriptors.
std::multiset<std::string> inheritedDescriptors(const std::filesystem::path& scratch) {
    const auto list = scratch / "fds";
    quillant::linux_platform::runAndWait(
        "/bin/sh", {"-c", "for f in /proc/$$/fd/*; do n=${f##*/}; [ $n -gt 2 ] && readlink $f; done > \"$1\"", "sh",
                    list.string()});
    std::multiset<std::string> out;
    std::ifstream in(list);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("socket:", 0) == 0 || line.rfind("pipe:", 0) == 0 || line.rfind("anon_inode:", 0) == 0)
            out.insert(line.substr(0, line.find(':')));
    return out;
}

// The session's connections (kept alive here) and its own wake-up channel stay ours.
TEST_F(CurlSessionTest, ChildProcessesInheritNoneOfItsDescriptors) {
    PlainHttpServer plain;
    const auto before = inheritedDescriptors(server.scratchDir());
    auto fresh = makeSession({});
    server.enqueue(ScriptedReply::json(200, "{}"));
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(run(request("/v1/validate"), fresh.get())));
    HttpRequest r;
    r.url = plain.baseURL() + "/v1/validate";
    r.timeout = 10s;
    run(r, fresh.get());
    EXPECT_EQ(inheritedDescriptors(server.scratchDir()), before);
}

// The voluntary context switches of the session's worker thread so far.
std::optional<long> workerWakeUps() {
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return std::nullopt;
    std::optional<long> found;
    while (dirent* entry = ::readdir(dir)) {
        std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::string comm = readFile(task + "/comm");
        if (comm != "quillant-http\n") continue;
        std::string status = readFile(task + "/status");
        auto at = status.find("voluntary_ctxt_switches:");
        if (at != std::string::npos) found = std::stol(status.substr(at + 24));
    }
    ::closedir(dir);
    return found;
}

// Real time, with a generous bound: an idle session must not run a timer.
TEST_F(CurlSessionTest, AnIdleWorkerSleepsWithoutWakingUp) {
    server.enqueue(ScriptedReply::json(200, "{}"));
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(run(request("/v1/validate"))));  // a connection is kept
    std::this_thread::sleep_for(200ms);
    auto before = workerWakeUps();
    ASSERT_TRUE(before);
    std::this_thread::sleep_for(3s);
    auto after = workerWakeUps();
    ASSERT_TRUE(after);
    EXPECT_LE(*after - *before, 1) << "the worker woke up " << (*after - *before) << " times in 3 s";
    // And it still wakes for work.
    server.enqueue(ScriptedReply::json(200, "{}"));
    EXPECT_TRUE(std::holds_alternative<HttpResponse>(run(request("/v1/validate"))));
}

}  // namespace
