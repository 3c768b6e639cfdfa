#include "WireRelay.h"

#include "Loopback.h"

#include <poll.h>
#include <sys/socket.h>

WireRelay::WireRelay(int targetPort)
    : relay_(targetPort, [this](int client, int server) { serve(client, server); }) {}

// One thread serves both directions of a connection, so that whether the client spoke last is
// known without a race: the server's first bytes after the client's close a round trip.
void WireRelay::serve(int client, int server) {
    bool clientSpoke = false;
    char buf[65536];
    for (;;) {
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0)
            return;
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            const bool fromClient = i == 0;
            if (!fromClient && clientSpoke && ++roundTrips_ == cutAt_)
                return; // the answer is lost with the link
            clientSpoke = fromClient;
            if (!SendAll(fromClient ? server : client, buf, size_t(n)))
                return;
        }
    }
}
