/*
 * Serves fixed HTTP replies on the loopback interface for tests. The constructor binds port 0 so
 * the system picks a free port, reads that port back for url(), and starts one accept thread. Each
 * accepted connection gets its own worker thread, which reads the request headers, waits out the
 * delay and then sends the fixed body. The destructor raises the shared stop flag and closes the
 * listener to end the accept loop. It joins the accept thread before the workers, because only
 * that thread adds to the worker list.
 */
#pragma once
// A tiny HTTP server on 127.0.0.1 for the update-check tests: it answers every
// request with one fixed body after an optional delay, or never answers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LocalHttpServer
{
public:
    // Delay value that makes serve hold the connection open until the destructor runs, so the
    // client never gets a reply.
    static constexpr int never = -1;

    LocalHttpServer (std::string body, int delayMs = 0) : body (std::move (body)), delayMs (delayMs)
    {
        listener = ::socket (AF_INET, SOCK_STREAM, 0);
        int yes = 1;
        ::setsockopt (listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        // Port 0 lets bind choose any free port; getsockname below reads back which one was
        // chosen.
        addr.sin_port = 0;
        ::bind (listener, (sockaddr*) &addr, sizeof (addr));
        socklen_t len = sizeof (addr);
        ::getsockname (listener, (sockaddr*) &addr, &len);
        port = ntohs (addr.sin_port);
        ::listen (listener, 8);
        acceptor = std::thread ([this] { acceptLoop(); });
    }

    ~LocalHttpServer()
    {
        // Set before the listener is closed, so every worker still waiting in its delay loop drops
        // out without replying.
        stopping = true;
        ::shutdown (listener, SHUT_RDWR);
        ::close (listener);
        acceptor.join();
        for (auto& t : workers)
            t.join();
    }

    std::string url (const std::string& path = "/plugin-versions.json") const
    {
        return "http://127.0.0.1:" + std::to_string (port) + path;
    }

    // Counts accepted connections; the accept thread increments it before it starts each worker.
    int requests() const { return requestCount; }

    // A port on which nothing listens (connection refused).
    static int closedPort()
    {
        // Binds an ephemeral loopback port, reads its number and closes the socket without ever
        // listening, so a connection to that port is refused.
        const int s = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::bind (s, (sockaddr*) &addr, sizeof (addr));
        socklen_t len = sizeof (addr);
        ::getsockname (s, (sockaddr*) &addr, &len);
        ::close (s);
        return ntohs (addr.sin_port);
    }

private:
    void acceptLoop()
    {
        for (;;)
        {
            const int client = ::accept (listener, nullptr, nullptr);
            // accept fails once the destructor has shut down and closed the listener, and that
            // failure ends this thread.
            if (client < 0)
                return;
            ++requestCount;
            workers.emplace_back ([this, client] { serve (client); });
        }
    }

    void serve (int client)
    {
        std::string request;
        char buf[1024];
        // Reads until the blank line that ends the headers; any body after them is ignored, and a
        // closed or failed read stops the loop early.
        while (request.find ("\r\n\r\n") == std::string::npos)
        {
            const auto n = ::recv (client, buf, sizeof (buf), 0);
            if (n <= 0)
                break;
            request.append (buf, (size_t) n);
        }
        const auto start = std::chrono::steady_clock::now();
        // Polls every 10 ms instead of sleeping once, so shutdown is noticed quickly. With delayMs
        // 250 that is about 25 passes; with never, the loop ends only on stop.
        while (! stopping
               && (delayMs == never
                   || std::chrono::steady_clock::now() - start < std::chrono::milliseconds (delayMs)))
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        if (! stopping)
        {
            // Content-Length is the body's byte count, and Connection: close matches the close
            // below. MSG_NOSIGNAL on send keeps a client that has already hung up from raising
            // SIGPIPE.
            const auto reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                               + std::to_string (body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            ::send (client, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        ::close (client);
    }

    const std::string body;
    const int delayMs;
    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping { false };
    std::atomic<int> requestCount { 0 };
    std::thread acceptor;
    std::vector<std::thread> workers; // touched only by the accept thread until it is joined
};
