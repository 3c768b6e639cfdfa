#pragma once
// The page writes of one database as its server counts them (all attachments, the garbage
// collector's included), read through an attachment of its own by an information request:
// reading them starts no transaction and so writes nothing.
#include <QString>

#include <memory>

class PageWriteCounter {
public:
    // database as a connection names it (host:path); throws when it cannot attach.
    PageWriteCounter(const QString& database, const QString& user, const QString& password);
    ~PageWriteCounter();
    PageWriteCounter(const PageWriteCounter&) = delete;
    PageWriteCounter& operator=(const PageWriteCounter&) = delete;

    // Pages the server has written to the database since it opened it.
    qint64 Writes() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
