#pragma once
// The floor of the replication road: every transaction, statement and remote call that the
// queue filling, the queue sending and the record apply make for a changed row and a branch,
// in the same order and with the same data, done with the road's own techniques (statements
// prepared once with parameters, RETURNING where a write must hit its row, the replication
// dictionary read once per branch, a generator read and set only when below the highest key)
// and nothing else: no lease, no check that an entry was queued again, no dataset layer. The
// bench compares the real road against it.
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

// Queue filling: every changed row of every active dictionary table, one entry per branch, each
// in a pair of transactions that also writes the row's VREG back to 0.
void FloorFill(TSQLConnection& sync, TSQLConnection& corp);
// Queue sending to the admitted branches; portOf gives the port of a branch's server. Each
// connection writes the branch's failure count back to 0; a delivered entry and its error rows
// are deleted by the entry's code in a transaction of their own.
void FloorSend(TSQLConnection& sync, TSQLConnection& corp, const std::function<int(int)>& portOf);
