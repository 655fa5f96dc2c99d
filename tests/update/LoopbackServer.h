/*
 * Serves canned answers over real sockets, so download code can be run against error statuses,
 * redirects, missing lengths and stalled replies. The constructor binds, listens and starts an
 * accept thread, which gives each connection a thread of its own; that thread reads the request
 * head, passes the path to the handler and then sends the answer or waits. Handlers thus run off
 * the test's own thread. Finished connection threads stay in the list until the destructor joins
 * them.
 */
#pragma once

// A small HTTP/1.1 server on 127.0.0.1 with an ephemeral port, for the update tests: every
// request is answered by a handler on its own thread, so a hanging answer blocks nothing else.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brm
{
namespace update_test
{
class LoopbackServer
{
public:
    struct Response
    {
        int status = 200;
        std::string body;
        std::string location;   // sent as a Location header when not empty
        bool sendLength = true; // false: the body ends when the connection closes
        bool hang = false;      // accept the request, answer nothing until released
    };
    using Handler = std::function<Response(const std::string& path)>;

    explicit LoopbackServer(Handler handlerToUse) : handler(std::move(handlerToUse))
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free port, and getsockname below reads back which one. If
        // bind or listen fails, port stays 0, which is what isListening tests.
        address.sin_port = 0;
        const int yes = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
            || ::listen(listener, 16) != 0)
            return;
        socklen_t length = sizeof(address);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        // Started last, when all members are initialised and the socket already listens, so a
        // client may connect as soon as the constructor returns.
        acceptor = std::thread([this] { acceptLoop(); });
    }

    ~LoopbackServer()
    {
        // Hanging answers are released first so their threads can finish. The accept thread is
        // joined before the connection threads, so the list can't grow while it is walked.
        stopping = true;
        releaseHangs();
        if (acceptor.joinable())
            acceptor.join();
        ::close(listener);
        std::lock_guard<std::mutex> lock(threadsMutex);
        for (auto& t : connections)
            t.join();
    }

    bool isListening() const { return port != 0; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    int requestCount() const { return requests.load(); }

    void releaseHangs()
    {
        // One-way: released is never set back, so later hanging answers of the same server end at
        // once too.
        std::lock_guard<std::mutex> lock(hangMutex);
        released = true;
        hangReleased.notify_all();
    }

private:
    void acceptLoop()
    {
        while (! stopping)
        {
            // The 50 ms limit lets the loop notice stopping; a bare accept would hold up the
            // destructor's join until another client came.
            pollfd waiting { listener, POLLIN, 0 };
            if (::poll(&waiting, 1, 50) <= 0)
                continue;
            const int client = ::accept(listener, nullptr, nullptr);
            if (client < 0)
                continue;
            std::lock_guard<std::mutex> lock(threadsMutex);
            connections.emplace_back([this, client] { serve(client); });
        }
    }

    static std::string readRequestHead(int client)
    {
        std::string head;
        char buffer[1024];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536)
        {
            pollfd waiting { client, POLLIN, 0 };
            if (::poll(&waiting, 1, 5000) <= 0)
                break;
            const auto n = ::recv(client, buffer, sizeof(buffer), 0);
            if (n <= 0)
                break;
            head.append(buffer, static_cast<size_t>(n));
        }
        return head;
    }

    static void sendAll(int client, const std::string& data)
    {
        size_t sent = 0;
        while (sent < data.size())
        {
            // MSG_NOSIGNAL turns a write to a connection the client has closed into an error
            // return; otherwise SIGPIPE could end the whole test process. A send may take only
            // part of the data, hence the loop.
            const auto n = ::send(client, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<size_t>(n);
        }
    }

    void serve(int client)
    {
        const auto head = readRequestHead(client);
        // "GET /hop/2 HTTP/1.1" gives pathStart 4 and the path "/hop/2". With an empty head, npos
        // + 1 wraps to 0 and the path is empty, so substr doesn't throw.
        const auto pathStart = head.find(' ') + 1;
        const auto path = head.substr(pathStart, head.find(' ', pathStart) - pathStart);
        // Counted before the handler runs and before any hang, so a test can wait for the count to
        // know that a request is pending.
        ++requests;
        const auto response = handler(path);
        if (response.hang)
        {
            std::unique_lock<std::mutex> lock(hangMutex);
            hangReleased.wait_for(lock, std::chrono::seconds(60), [this] { return released || stopping.load(); });
        }
        else
        {
            std::string reply = "HTTP/1.1 " + std::to_string(response.status) + " Test\r\nConnection: close\r\n"
                                + "Content-Type: application/json\r\n";
            if (response.sendLength)
                reply += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
            if (! response.location.empty())
                reply += "Location: " + response.location + "\r\n";
            sendAll(client, reply + "\r\n" + response.body);
        }
        ::shutdown(client, SHUT_RDWR);
        ::close(client);
    }

    Handler handler;
    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping { false };
    std::atomic<int> requests { 0 };
    std::thread acceptor;
    std::mutex threadsMutex;
    std::vector<std::thread> connections;
    std::mutex hangMutex;
    std::condition_variable hangReleased;
    bool released = false;
};
} // namespace update_test
} // namespace brm
