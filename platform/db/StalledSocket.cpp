/*
 * Reads the process's open descriptors from /proc/self/fd (Linux only) and records the inodes of
 * those that are sockets. ShutDownNewTo shuts down the sockets whose inode is missing from that
 * record and whose peer port matches. TAttachTurn gives a timed mutex to each port, so only one
 * attach per port is inside its snapshot window at a time.
 */
#include "db/StalledSocket.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <arpa/inet.h>
#include <map>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace {

constexpr int DefaultFirebirdPort = 3050;

// Calls f(descriptor, inode) for every socket descriptor of the process.
template <class F> void forEachSocket(F f) {
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& name : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const int fd = name.toInt(&ok);
        struct stat st {};
        // The inode is compared, not the descriptor number: a new socket that reuses a closed
        // descriptor number has a different inode and still counts as new.
        if (ok && ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode))
            f(fd, static_cast<unsigned long>(st.st_ino));
    }
}

int peerPort(int fd) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    // An unconnected socket, or one that is not IPv4 or IPv6, gives -1, which no real port equals.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0)
        return -1;
    if (peer.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port);
    if (peer.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(peer).sin6_port);
    return -1;
}

} // namespace

TSocketSnapshot::TSocketSnapshot() {
    forEachSocket([this](int, unsigned long inode) { inodes_.insert(inode); });
}

int TSocketSnapshot::ShutDownNewTo(int port) const {
    int count = 0;
    forEachSocket([&](int fd, unsigned long inode) {
        if (!inodes_.count(inode) && peerPort(fd) == port && ::shutdown(fd, SHUT_RDWR) == 0)
            ++count;
    });
    return count;
}

TAttachTurn::TAttachTurn(int port, std::chrono::steady_clock::time_point deadline) {
    static std::mutex lock;
    // std::map never moves its nodes, and no entry is ever erased, so the pointer taken under the
    // lock stays valid after the lock is released.
    static std::map<int, std::timed_mutex> turns; // one per server port, never removed
    std::timed_mutex* turn;
    {
        std::lock_guard g(lock);
        turn = &turns[port];
    }
    // Uses try_lock_until; if the deadline passes first, the lock is not owned and Held() returns
    // false.
    turn_ = std::unique_lock(*turn, deadline);
}

int FirebirdServerPort(const QString& database) {
    // "host/3051:/data/app.fdb" yields 3051; "host:/data/app.fdb" has no "/port" before the colon
    // and yields 3050.
    static const QRegularExpression hostPort(QStringLiteral("^[^:/]+/(\\d+):"));
    const QRegularExpressionMatch m = hostPort.match(database);
    return m.hasMatch() ? m.captured(1).toInt() : DefaultFirebirdPort;
}
