#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace devserver {

// One request as it arrived, for tests that check exact bytes.
struct RecordedRequest {
    std::string method;
    std::string path;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers; // in arrival order
    bool hasHeader(const std::string& name) const;
    std::string header(const std::string& name) const; // "" when absent
};

// A piece of a scripted body and the pause before it is sent.
struct ScriptedChunk {
    std::string bytes;
    int delayMs = 0;
    // Sent only once the test calls release() (never, if the client goes first).
    bool held = false;
};

// What the next request to a path gets, instead of the demo behaviour.
struct ScriptedResponse {
    int status = 200;
    std::string contentType = "application/json";
    int headerDelayMs = 0;             // pause before the status line and headers
    bool headersHeld = false;          // status line and headers wait for release()
    std::vector<ScriptedChunk> chunks; // body, sent chunked
    int stallMsAfterChunks = 0;        // silence after the last chunk, before the end
    bool dropAfterChunks = false;      // close the connection without ending the body
    // The route's own handler runs first, so its effects happen (an account is charged);
    // then this script answers in place of the route, e.g. only after the client gave up.
    bool runRouteFirst = false;
    // A slow backend: after headerDelayMs the route itself answers (the rest is unused).
    bool routeAnswers = false;
};

// A certificate (PEM, optionally followed by its chain) and its private key (PEM).
struct TlsCredentials {
    std::string certificatePem;
    std::string privateKeyPem;
};

class DevServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    DevServer();
    // Serves HTTPS with these credentials; throws std::runtime_error when they do not load.
    explicit DevServer(const TlsCredentials& tls);
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    // Binds (port 0: any free port) and serves on a thread of its own. Returns the port.
    int start(const std::string& host = "127.0.0.1", int port = 0);
    // Serves on the calling thread until stop() (the executable).
    bool listen(const std::string& host, int port);
    void stop();
    int port() const { return _port; }
    std::string baseUrl() const;

    // A POST route; every request is recorded and a queued script for the path wins.
    void post(const std::string& path, Handler handler);
    void get(const std::string& path, Handler handler);
    bool isTls() const { return _tls; }

    void script(const std::string& path, ScriptedResponse response);
    // Lets every held part of the scripts queued so far go out, now or when it is reached.
    void release();
    void clearScripts();
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requestsTo(const std::string& path) const;
    void clearRequests();

    // Waits up to ms, waking early when the server stops; false once stopping.
    bool pause(int ms);
    // As pause(), and also false as soon as the client has closed the connection of the
    // request (then counted in clientClosed()).
    bool pauseWhileConnected(int ms, const httplib::Request& req);
    // A write into a connection failed: counted as closed by the client unless the server
    // is stopping.
    void noteWriteFailed(const httplib::Request& req);
    // Responses whose connection the client closed before they ended (a stopped answer); of
    // one path only: those of an earlier test still ending do not count.
    int clientClosed() const;
    int clientClosedOn(const std::string& path) const;
    // Scripted responses that are over on the server's side: sent to their end (or dropped
    // as scripted), or given up because the client went. A test that checks that nothing
    // more arrives waits for this, then handles the events still pending, instead of a
    // fixed time. Scripts that let the route answer are not counted.
    int scriptsEnded() const { return _scriptsEnded; }
    // Demo pacing between streamed pieces (0 in tests that want speed).
    int streamDelayMs = 40;
    // Every account and billing request is refused with 401, whatever its "user_token": a
    // backend that no longer accepts the identity service's tokens.
    std::atomic<bool> refuseEveryToken{false};

    httplib::Server& http() { return *_http; }

private:
    void registerRoutes();
    Handler wrap(const std::string& path, Handler handler);
    // Takes the next script for path, if any, with the releases made before it was queued.
    std::optional<std::pair<ScriptedResponse, int>> takeScript(const std::string& path);
    void serveScript(ScriptedResponse script, int queuedAt, const httplib::Request& req,
                     httplib::Response& res);
    // Waits while the client keeps the request's connection and `over` is false; false when
    // the client went (counted in clientClosed()) or the server is stopping.
    bool _waitWhileConnected(const httplib::Request& req, const std::function<bool()>& over);
    // A held part: waits for a release() after the script was queued.
    bool _waitForRelease(int queuedAt, const httplib::Request& req);
    void _countClosed(const httplib::Request& req);

    std::unique_ptr<httplib::Server> _http;
    bool _tls = false;
    std::thread _thread;
    int _port = 0;
    std::string _host = "127.0.0.1";
    mutable std::mutex _mutex;
    std::condition_variable _stopCv;
    bool _stopping = false;
    // A script with the number of releases made when it was queued.
    std::map<std::string, std::deque<std::pair<ScriptedResponse, int>>> _scripts;
    int _releases = 0;
    std::vector<RecordedRequest> _requests;
    int _clientClosed = 0;
    std::map<std::string, int> _closedOn;
    std::atomic<int> _scriptsEnded{0};
};

// Route groups, each in its own file.
void registerChatRoutes(DevServer& server);
void registerBillingRoutes(DevServer& server);
void registerOAuthRoutes(DevServer& server);
void registerPaymentRoutes(DevServer& server);

} // namespace devserver
