/*
 * Attaches to a Firebird database through the client library's interface API and reads the
 * server's page-write count for it with an information request. The constructor builds a parameter
 * block with user and password and attaches; Writes queries isc_info_writes on that attachment and
 * decodes the reply; the destructor detaches. Each call makes a throwing status wrapper and
 * disposes of it on every path, and client errors become runtime_error carrying the library's
 * formatted text.
 */
#include "PageWriteCounter.h"

#include <firebird/Interface.h>
#include <stdexcept>

using namespace Firebird;

namespace {
// Fetched once on first use and kept for the rest of the process.
IMaster* Master() {
    static IMaster* m = fb_get_master_interface();
    return m;
}

// The error's text as the client library words it.
std::runtime_error Failure(const FbException& e) {
    char text[512];
    Master()->getUtilInterface()->formatStatus(text, sizeof text, e.getStatus());
    return std::runtime_error(std::string("page write counter: ") + text);
}
} // namespace

struct PageWriteCounter::Impl {
    IAttachment* attachment = nullptr;
};

PageWriteCounter::PageWriteCounter(const QString& database, const QString& user,
                                   const QString& password)
    : d(std::make_unique<Impl>()) {
    ThrowStatusWrapper st(Master()->getStatus());
    IXpbBuilder* dpb = nullptr;
    IProvider* provider = Master()->getDispatcher();
    try {
        dpb = Master()->getUtilInterface()->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0);
        dpb->insertString(&st, isc_dpb_user_name, user.toUtf8().constData());
        dpb->insertString(&st, isc_dpb_password, password.toUtf8().constData());
        const QByteArray path = database.toUtf8();
        d->attachment = provider->attachDatabase(&st, path.constData(), dpb->getBufferLength(&st),
                                                 dpb->getBuffer(&st));
    } catch (const FbException& e) {
        // The message is formatted before anything is released; then the builder (if it was made),
        // the provider and the status are let go, and the error is rethrown.
        const std::runtime_error failure = Failure(e);
        if (dpb)
            dpb->dispose();
        provider->release();
        st.dispose();
        throw failure;
    }
    dpb->dispose();
    provider->release();
    st.dispose();
}

PageWriteCounter::~PageWriteCounter() {
    ThrowStatusWrapper st(Master()->getStatus());
    try {
        // If detaching fails, the failure is swallowed and the attachment object is released
        // instead.
        d->attachment->detach(&st);
    } catch (const FbException&) {
        d->attachment->release();
    }
    st.dispose();
}

qint64 PageWriteCounter::Writes() const {
    ThrowStatusWrapper st(Master()->getStatus());
    const unsigned char items[] = {isc_info_writes, isc_info_end};
    unsigned char reply[64] = {};
    try {
        d->attachment->getInfo(&st, sizeof items, items, sizeof reply, reply);
    } catch (const FbException& e) {
        st.dispose();
        throw Failure(e);
    }
    st.dispose();
    // The item, a two-byte length, then the value, least significant byte first.
    if (reply[0] != isc_info_writes)
        throw std::runtime_error("page write counter: no page writes in the server's answer");
    // A reply of isc_info_writes, 3, 0, then 0x10, 0x27, 0x00 gives a length of 3 and a value of
    // 0x2710, that is 10000; at most 8 value bytes are read.
    const unsigned length = reply[1] | unsigned(reply[2]) << 8;
    qint64 value = 0;
    for (unsigned i = 0; i < length && i < 8; ++i)
        value |= qint64(reply[3 + i]) << (8 * i);
    return value;
}
