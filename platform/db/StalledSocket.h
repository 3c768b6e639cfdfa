#pragma once
// Ends the waits of an attach that was abandoned (see AbandonableCall): the Firebird client
// keeps its socket to itself, so the sockets the process opened since the attach began and that
// lead to the database server's port are found among the process's descriptors and shut down.
// The client then sees the connection end, fails the attach and releases the descriptor itself.
#include <QString>
#include <chrono>
#include <mutex>
#include <set>

class TSocketSnapshot {
public:
    TSocketSnapshot(); // the sockets of the process now
    // Shuts down (without closing) the sockets opened since the snapshot and connected to port;
    // returns how many.
    int ShutDownNewTo(int port) const;

private:
    std::set<unsigned long> inodes_;
};

// The attaches of the process to one server port take turns, from the snapshot taken before one
// until it has ended or its sockets were shut down: the sockets new since that snapshot are then
// its own, and shutting them down never ends another connection made meanwhile.
class TAttachTurn {
public:
    // Waits at most until deadline for the port's turn; Held() tells whether it came.
    TAttachTurn(int port, std::chrono::steady_clock::time_point deadline);
    bool Held() const { return turn_.owns_lock(); }

private:
    std::unique_lock<std::timed_mutex> turn_;
};

// The server port of a Firebird database string: "host/port:path" names it, otherwise 3050.
int FirebirdServerPort(const QString& database);
