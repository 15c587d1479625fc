/*
 * Runs an HTTP or HTTPS server that records requests and can replace a route's answer with a
 * queued script. Each handler is wrapped: the wrapper records the request, takes the oldest script
 * for its path, then runs the handler, streams the script, or does both. Handlers run on httplib's
 * threads while tests call from their own, so the records, scripts, release count, stop flag and
 * close counts share one mutex. Longer waits watch the stop flag and, outside Windows, the
 * client's socket, so a held response ends early when either side goes. Routes are registered in
 * the constructors, before start or listen can serve.
 */
#include "devserver/dev_server.h"

#include <utility>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <stdexcept>

#ifndef _WIN32
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace devserver {

namespace {

// The size check comes first because std::equal reads b for as long as a lasts. The casts are
// needed since tolower is undefined for negative char values.
bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

#ifndef _WIN32
int portOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return -1;
}

// Files and listening sockets drop out because one of the two calls fails on them. When the client
// lives in the same process, its socket has the ports the other way round: for a server on 8080
// and a client on 50000, only the server's end has 8080 as its local port.
bool isConnectionOf(int fd, const httplib::Request& req) {
    sockaddr_storage local{}, peer{};
    socklen_t localSize = sizeof local, peerSize = sizeof peer;
    return getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) == 0 &&
           getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0 &&
           portOf(local) == req.local_port && portOf(peer) == req.remote_port;
}

// The socket of the request's connection: httplib does not hand it to a handler, but the
// pair of ports names it among the process's open descriptors.
int socketOf(const httplib::Request& req) {
    if (DIR* dir = opendir("/proc/self/fd")) {
        int found = -1;
        while (dirent* entry = readdir(dir)) {
            // The entries "." and ".." become 0 here and are dropped by the fd > 2 test, along
            // with the standard streams.
            const int fd = std::atoi(entry->d_name);
            if (fd > 2 && fd != dirfd(dir) && isConnectionOf(fd, req)) {
                found = fd;
                break;
            }
        }
        closedir(dir);
        return found;
    }
    // Reached where /proc/self/fd cannot be opened: the descriptors are then probed one by one up
    // to a fixed limit.
    for (int fd = 3; fd < 4096; ++fd)
        if (isConnectionOf(fd, req))
            return fd;
    return -1;
}

// Whether the peer has closed (or reset) the connection; data it sent is left unread.
bool peerClosed(int fd) {
    pollfd p{fd, POLLIN, 0};
#ifdef POLLRDHUP
    p.events |= POLLRDHUP;
#endif
    // A timeout of 0 makes this a glance, not a wait. Nothing to report and a failed poll both
    // count as still open.
    if (poll(&p, 1, 0) <= 0)
        return false;
#ifdef POLLRDHUP
    // This shows a close even while unread data is queued; the peek at the end would find that
    // data instead of the end of the stream.
    if (p.revents & POLLRDHUP)
        return true;
#endif
    if (p.revents & (POLLHUP | POLLERR))
        return true;
    char byte;
    // recv gives 0 at the end of the stream. MSG_PEEK leaves a byte that did arrive for httplib to
    // read, and MSG_DONTWAIT keeps the call from blocking.
    return (p.revents & POLLIN) && recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}
#endif

} // namespace

bool RecordedRequest::hasHeader(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return sameName(h.first, name); });
}

std::string RecordedRequest::header(const std::string& name) const {
    for (const auto& h : headers)
        if (sameName(h.first, name))
            return h.second;
    return {};
}

DevServer::DevServer() : _http(std::make_unique<httplib::Server>()) {
    registerRoutes();
}

DevServer::DevServer(const TlsCredentials& tls) : _tls(true) {
    // A memory BIO reads the PEM text in place, so tls must stay alive while it is parsed. The
    // deleters free what was made even when a throw leaves the constructor.
    std::unique_ptr<BIO, decltype(&BIO_free)> certBio(
        BIO_new_mem_buf(tls.certificatePem.data(), int(tls.certificatePem.size())), BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(
        BIO_new_mem_buf(tls.privateKeyPem.data(), int(tls.privateKeyPem.size())), BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr), X509_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    if (!cert || !key)
        throw std::runtime_error("the TLS certificate or key is not PEM");
    // The context takes references of its own.
    auto server = std::make_unique<httplib::SSLServer>(cert.get(), key.get());
    if (!server->is_valid())
        throw std::runtime_error("the TLS certificate and key do not make a server");
    // Registering routes goes through _http, so the server has to be in place first.
    _http = std::move(server);
    registerRoutes();
}

void DevServer::registerRoutes() {
    registerChatRoutes(*this);
    registerBillingRoutes(*this);
    registerOAuthRoutes(*this);
    registerPaymentRoutes(*this);
}

DevServer::~DevServer() {
    stop();
}

int DevServer::start(const std::string& host, int port) {
    _host = host;
    // Binding happens on the calling thread, so a failure can be returned as -1 and a port chosen
    // by the system is known before serving starts.
    _port =
        port == 0 ? _http->bind_to_any_port(host) : (_http->bind_to_port(host, port) ? port : -1);
    if (_port <= 0)
        return -1;
    _thread = std::thread([this] { _http->listen_after_bind(); });
    // Returning only once the loop runs lets the caller connect at once and makes a stop() right
    // after start() find a running server.
    while (!_http->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return _port;
}

bool DevServer::listen(const std::string& host, int port) {
    _host = host;
    _port = port;
    return _http->listen(host, port);
}

void DevServer::stop() {
    {
        // The flag is set under the mutex so that a waiter cannot check it, miss the notification
        // and sleep on. Waiters are woken before the join, which would otherwise last as long as
        // their pauses.
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _stopCv.notify_all();
    _http->stop();
    if (_thread.joinable())
        _thread.join();
}

std::string DevServer::baseUrl() const {
    return (_tls ? "https://" : "http://") + _host + ":" + std::to_string(_port);
}

bool DevServer::pause(int ms) {
    std::unique_lock lock(_mutex);
    // With ms at 0 or below nothing is waited for, and the call just tells whether the server is
    // still running.
    if (ms > 0)
        _stopCv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return _stopping; });
    return !_stopping;
}

bool DevServer::pauseWhileConnected(int ms, const httplib::Request& req) {
    if (ms <= 0)
        return pause(0); // a write into a closed connection fails instead
#ifndef _WIN32
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The time can run out just as the server stops; the closing pause(0) turns that case into
    // false.
    return _waitWhileConnected(req, [end] { return std::chrono::steady_clock::now() >= end; }) &&
           pause(0);
#else
    return pause(ms);
#endif
}

bool DevServer::_waitWhileConnected(const httplib::Request& req,
                                    const std::function<bool()>& over) {
#ifndef _WIN32
    // Looked up once per wait. If it is not found, a close goes unnoticed here, but the wait still
    // ends through over() or a stop.
    const int fd = socketOf(req);
#endif
    for (;;) {
#ifndef _WIN32
        if (fd >= 0 && peerClosed(fd)) {
            _countClosed(req);
            return false;
        }
#endif
        // Must be called without _mutex held, because the condition from _waitForRelease locks it
        // and std::mutex is not recursive. The lock below is dropped at the end of each turn for
        // that reason.
        if (over())
            return true;
        // Looked at every few milliseconds: the close is seen at once, not at the end.
        std::unique_lock lock(_mutex);
        if (_stopCv.wait_for(lock, std::chrono::milliseconds(5), [this] { return _stopping; }))
            return false;
    }
}

bool DevServer::_waitForRelease(int queuedAt, const httplib::Request& req) {
    // A script queued when _releases was 2 waits until it is 3. Earlier releases do not count,
    // while one made after queuing but before this part is reached lets it through at once. One
    // release frees all held parts of the script.
    return _waitWhileConnected(req, [this, queuedAt] {
        std::lock_guard lock(_mutex);
        return _releases > queuedAt;
    });
}

void DevServer::release() {
    // No notification is needed: waiting responses look at the counter again every few
    // milliseconds.
    std::lock_guard lock(_mutex);
    ++_releases;
}

void DevServer::noteWriteFailed(const httplib::Request& req) {
    // A write that fails because the server is stopping is not the client's doing, so it is left
    // out of the count.
    if (pause(0))
        _countClosed(req);
}

void DevServer::_countClosed(const httplib::Request& req) {
    std::lock_guard lock(_mutex);
    ++_clientClosed;
    ++_closedOn[req.path];
}

int DevServer::clientClosed() const {
    std::lock_guard lock(_mutex);
    return _clientClosed;
}

int DevServer::clientClosedOn(const std::string& path) const {
    std::lock_guard lock(_mutex);
    const auto it = _closedOn.find(path);
    return it == _closedOn.end() ? 0 : it->second;
}

void DevServer::post(const std::string& path, Handler handler) {
    _http->Post(path, wrap(path, std::move(handler)));
}

void DevServer::get(const std::string& path, Handler handler) {
    _http->Get(path, wrap(path, std::move(handler)));
}

DevServer::Handler DevServer::wrap(const std::string& path, Handler handler) {
    return [this, path, handler = std::move(handler)](const httplib::Request& req,
                                                      httplib::Response& res) {
        RecordedRequest rec{req.method, req.path, req.body, {}};
        for (const auto& [name, value] : req.headers)
            rec.headers.emplace_back(name, value);
        {
            // Recorded before any answer, so a client that has its response can rely on the record
            // being there. The lock ends with this block, since takeScript and the pauses lock the
            // same mutex.
            std::lock_guard lock(_mutex);
            _requests.push_back(std::move(rec));
        }
        std::optional<std::pair<ScriptedResponse, int>> queued = takeScript(path);
        if (!queued) {
            handler(req, res);
            return;
        }
        auto& [script, queuedAt] = *queued;
        if (script.routeAnswers) {
            // A plain pause, so the route still runs, with its effects, when the client has
            // already gone. A stop merely shortens the delay.
            pause(script.headerDelayMs);
            handler(req, res);
            return;
        }
        if (script.runRouteFirst) {
            httplib::Response routed; // its answer gives way to the script's
            handler(req, routed);
        }
        // This waits out the header delay and sets up the body, but the chunks are sent after the
        // wrapper returns. That is why removing the header afterwards still takes effect.
        serveScript(std::move(script), queuedAt, req, res);
        // A script's pieces go out as written and when written: httplib would otherwise gzip
        // them for a client that accepts it, holding pieces back in the compressor.
        const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    };
}

void DevServer::script(const std::string& path, ScriptedResponse response) {
    std::lock_guard lock(_mutex);
    _scripts[path].emplace_back(std::move(response), _releases);
}

void DevServer::clearScripts() {
    std::lock_guard lock(_mutex);
    _scripts.clear();
}

std::vector<RecordedRequest> DevServer::requests() const {
    std::lock_guard lock(_mutex);
    return _requests;
}

std::vector<RecordedRequest> DevServer::requestsTo(const std::string& path) const {
    std::lock_guard lock(_mutex);
    std::vector<RecordedRequest> out;
    std::copy_if(_requests.begin(), _requests.end(), std::back_inserter(out),
                 [&](const RecordedRequest& r) { return r.path == path; });
    return out;
}

void DevServer::clearRequests() {
    std::lock_guard lock(_mutex);
    _requests.clear();
}

std::optional<std::pair<ScriptedResponse, int>> DevServer::takeScript(const std::string& path) {
    std::lock_guard lock(_mutex);
    auto it = _scripts.find(path);
    if (it == _scripts.end() || it->second.empty())
        return std::nullopt;
    // Found and removed under one lock, so two simultaneous requests cannot get the same script.
    // The emptied queue stays in the map, hence the empty() check above.
    auto script = std::move(it->second.front());
    it->second.pop_front();
    return script;
}

void DevServer::serveScript(ScriptedResponse script, int queuedAt, const httplib::Request& req,
                            httplib::Response& res) {
    if (!pauseWhileConnected(script.headerDelayMs, req) ||
        (script.headersHeld && !_waitForRelease(queuedAt, req))) {
        res.status = 499; // nobody is left to read it
        ++_scriptsEnded;
        return;
    }
    res.status = script.status;
    if (script.status == 204 || script.status == 304) {
        // These have no body at all: a chunked one would be left in a kept-alive connection
        // and read as the start of the next answer.
        ++_scriptsEnded;
        return;
    }
    // The provider outlives this call and may be copied, so the script and its position are
    // shared. The script is moved from here on and must be read through shared.
    auto shared = std::make_shared<ScriptedResponse>(std::move(script));
    auto next = std::make_shared<size_t>(0);
    // Counted once: when its last byte is out (the connection may stay open for the next
    // request long after), or when it ends otherwise.
    auto counted = std::make_shared<bool>(false);
    res.set_chunked_content_provider(
        shared->contentType,
        [this, shared, next, counted, queuedAt, &req](size_t, httplib::DataSink& sink) {
            // Each call sends one chunk, and the call after the last one ends the body: two chunks
            // take three calls. The position moves on before the waits, but a failure ends the
            // response, so no chunk is skipped.
            if (*next < shared->chunks.size()) {
                const ScriptedChunk& chunk = shared->chunks[(*next)++];
                if (!pauseWhileConnected(chunk.delayMs, req) ||
                    (chunk.held && !_waitForRelease(queuedAt, req)))
                    return false;
                if (sink.write(chunk.bytes.data(), chunk.bytes.size()))
                    return true;
                noteWriteFailed(req);
                return false;
            }
            if (!pauseWhileConnected(shared->stallMsAfterChunks, req))
                return false;
            if (shared->dropAfterChunks)
                return false; // the connection closes without the final chunk
            sink.done();
            *counted = true;
            ++_scriptsEnded;
            return true;
        },
        // Runs once the response is over, whether the body went out whole or not.
        [this, counted](bool) {
            // exchange returns the old value: true after a full send, which adds nothing, and
            // false after any early end, which adds one.
            if (!std::exchange(*counted, true))
                ++_scriptsEnded;
        });
}

} // namespace devserver
