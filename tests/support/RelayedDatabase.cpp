/*
 * Reads the Firebird port from Host's "host/port" form, using 3050 when the port is absent or not
 * a number. Also builds the connection string that reaches a test database through a relay.
 */
#include "RelayedDatabase.h"
#include "FbTest.h"
#include "Relay.h"

int FirebirdPort(const FbServer& server) {
    const qsizetype slash = server.Host.indexOf('/');
    bool ok = false;
    const int port = slash < 0 ? 0 : server.Host.mid(slash + 1).toInt(&ok);
    return ok ? port : 3050;
}

QString ThroughRelay(const TestDatabase& db, const TestRelay& relay) {
    return QStringLiteral("127.0.0.1/%1:%2").arg(relay.Port()).arg(db.Path());
}
