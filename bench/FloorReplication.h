#pragma once
// The floor of the replication road: the transactions, statements and remote calls that the
// queue filling, the queue sending and the record apply consist of, and nothing else (no guard
// against a second sender, no check that an entry was queued again), done directly on the
// databases with prepared, parameterized statements and no dataset layer. The bench compares
// the real road against it.
#include "db/SQLConnection.h"
#include "remote/DSServer.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>

// Statement parameters in marker order.
TParams Positional(std::initializer_list<Variant> values);

// A branch server whose Sincronizar writes the row and its child rows with direct statements.
class FloorBranchServer {
public:
    explicit FloorBranchServer(std::function<void(TSQLConnection&)> configure);
    int Port() const { return server_.ListenPort(); }

private:
    std::mutex lock_;
    std::map<int, std::shared_ptr<TSQLConnection>> sessions_; // by session id
    TDSServer server_;                                        // stopped first
};

// Queue filling: every changed row of every active dictionary table, one entry per branch.
void FloorFill(TSQLConnection& sync, TSQLConnection& corp);
// Queue sending to the admitted branches; portOf gives the port of a branch's server. A
// delivered entry and its error rows are deleted by the entry's code in a transaction of their
// own.
void FloorSend(TSQLConnection& sync, TSQLConnection& corp, const std::function<int(int)>& portOf);
