#pragma once
// The branch server proper: the remote-method server on the configured port, the remote
// table class with one instance per session, and the login check against CADUSU.
#include "Criptograph.h"
#include "remote/DSServer.h"

#include <QMutex>

class TDMContainer {
public:
    TDMContainer(); // reads the port and starts serving; failures are reported, never thrown
    ~TDMContainer();
    TDMContainer(const TDMContainer&) = delete;
    TDMContainer& operator=(const TDMContainer&) = delete;

    TDSServer DSServer;
    TCriptograph Criptograph;

    QString StartError; // why the server is not listening, empty when it is

    // Longest login or enciphered password looked up: the widest text column Firebird has.
    static constexpr int TamanhoMaximo = 8191;

private:
    void DataModuleCreate();
    void DSServerCheckLogin(TDSConnectEventObject& DSConnectEventObject);
    void DSServerConnect(TDSConnectEventObject& DSConnectEventObject);
    void DSServerDisconnect(TDSConnectEventObject& DSConnectEventObject);

    QMutex criptographLock_; // one login at a time uses the cipher component
};

extern TDMContainer* DMContainer;
