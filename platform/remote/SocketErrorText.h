#pragma once
// Qt's socket error strings follow the process locale (English under C); an operator reads the
// kind of failure in Portuguese whatever the locale.
#include <QAbstractSocket>
#include <QString>

QString SocketErrorText(QAbstractSocket::SocketError error);
