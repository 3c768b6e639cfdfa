#pragma once
// A test database reached through a TestRelay, for tests of a link to the Firebird server that
// delays or goes silent.
#include <QString>

class TestDatabase;
class TestRelay;
struct FbServer;

int FirebirdPort(const FbServer& server); // FB_HOST "host/port", else 3050
// The database's "host:path" through the relay: "127.0.0.1/<relay port>:<path>".
QString ThroughRelay(const TestDatabase& db, const TestRelay& relay);
