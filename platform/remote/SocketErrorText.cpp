/*
 * Maps each socket error Qt reports to a fixed Portuguese phrase, so what an operator reads does
 * not change with the process locale.
 */
#include "remote/SocketErrorText.h"

QString SocketErrorText(QAbstractSocket::SocketError error) {
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("conexão recusada");
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("o outro lado fechou a conexão");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("endereço não encontrado");
    case QAbstractSocket::SocketAccessError:
        return QStringLiteral("acesso negado pelo sistema");
    case QAbstractSocket::SocketResourceError:
        return QStringLiteral("recursos do sistema esgotados");
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("tempo esgotado");
    case QAbstractSocket::NetworkError:
        return QStringLiteral("erro de rede");
    case QAbstractSocket::AddressInUseError:
        return QStringLiteral("a porta já está em uso");
    case QAbstractSocket::SocketAddressNotAvailableError:
        return QStringLiteral("endereço não disponível nesta máquina");
    case QAbstractSocket::UnsupportedSocketOperationError:
        return QStringLiteral("operação não suportada");
    case QAbstractSocket::TemporaryError:
        return QStringLiteral("falha temporária");
    // Any other error, such as the proxy errors or UnknownSocketError (-1), gets a generic phrase
    // carrying the enum value as an int, for example "erro de rede (código -1)", so different
    // kinds can still be told apart.
    default:
        return QStringLiteral("erro de rede (código %1)").arg(int(error));
    }
}
