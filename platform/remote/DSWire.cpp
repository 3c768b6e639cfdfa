/*
 * Frames messages on a blocking TCP socket as a 4-byte big-endian length followed by the payload.
 * ReadFrame reads the header and then the payload through fill, whose waits are capped by one
 * deadline. WriteFrame sends a frame and blocks until it is flushed. CloseGracefully half-closes
 * the socket and drains input before aborting.
 */
#include "remote/DSWire.h"

#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QtEndian>
#include <sys/socket.h>

namespace DSWire {

namespace {

// Reads until buffer holds want bytes. started: part of the message has been read already.
ReadStatus fill(QTcpSocket& s, QByteArray& buffer, qint64 want, bool started, int idleMs,
                int partialMs, const QDeadlineTimer& deadline) {
    while (buffer.size() < want) {
        if (s.bytesAvailable() > 0) {
            buffer += s.read(want - buffer.size());
            started = true;
            continue;
        }
        if (s.state() != QAbstractSocket::ConnectedState)
            return ReadStatus::Closed;
        if (deadline.hasExpired())
            return ReadStatus::TimedOut;
        // Before a message's first byte the idle wait applies, and after it the partial wait. For
        // example, with partialMs 30000 and 2000 ms left on the deadline, the wait is 2000.
        int waitMs = started ? partialMs : idleMs;
        if (!deadline.isForever() && (waitMs < 0 || deadline.remainingTime() < waitMs))
            waitMs = int(deadline.remainingTime());
        if (!s.waitForReadyRead(waitMs)) {
            // Bytes can arrive even when the wait reports failure, so they are read before any
            // verdict is given.
            if (s.bytesAvailable() > 0)
                continue;
            // Only a plain timeout on a still-connected socket counts as TimedOut. Any other error
            // is treated as Closed.
            if (s.state() != QAbstractSocket::ConnectedState ||
                s.error() != QAbstractSocket::SocketTimeoutError)
                return ReadStatus::Closed;
            return ReadStatus::TimedOut;
        }
    }
    return ReadStatus::Ok;
}

} // namespace

FrameRead ReadFrame(QTcpSocket& socket, int idleMs, int partialMs, qint64 maxSize,
                    QDeadlineTimer deadline) {
    FrameRead r;
    QByteArray head;
    // The header is read with started false, so the idle timeout holds until the message's first
    // byte arrives.
    r.Status = fill(socket, head, 4, false, idleMs, partialMs, deadline);
    if (r.Status != ReadStatus::Ok)
        return r;
    r.Length = qFromBigEndian<quint32>(head.constData());
    if (qint64(r.Length) > maxSize) {
        r.Status = ReadStatus::TooLarge;
        return r;
    }
    // Grows with what arrives, so an announced length alone reserves little memory.
    r.Payload.reserve(qMin<qint64>(r.Length, 1 << 20));
    r.Status = fill(socket, r.Payload, r.Length, true, idleMs, partialMs, deadline);
    return r;
}

bool WriteFrame(QTcpSocket& socket, const QByteArray& payload, int timeoutMs, int idleMs) {
    if (socket.state() != QAbstractSocket::ConnectedState)
        return false;
    char head[4];
    qToBigEndian<quint32>(quint32(payload.size()), head);
    if (socket.write(head, 4) != 4 || socket.write(payload) != payload.size())
        return false;
    QDeadlineTimer deadline(timeoutMs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(timeoutMs));
    while (socket.bytesToWrite() > 0) {
        // remainingTime is -1 for a Forever deadline and is clamped to INT_MAX for the int wait.
        qint64 waitMs = qMin<qint64>(deadline.remainingTime(), INT_MAX);
        // idleMs bounds each wait, so a client that takes nothing for that long fails the write
        // before the overall timeout.
        if (idleMs >= 0 && (waitMs < 0 || waitMs > idleMs))
            waitMs = idleMs;
        if (!socket.waitForBytesWritten(int(waitMs)))
            return false;
    }
    return true;
}

void CloseGracefully(QTcpSocket& socket, int lingerMs) {
    if (socket.state() == QAbstractSocket::ConnectedState) {
        socket.waitForBytesWritten(lingerMs);
        ::shutdown(int(socket.socketDescriptor()), SHUT_WR);
        socket.setReadBufferSize(64 * 1024); // what is dropped is taken in small pieces
        QDeadlineTimer deadline(lingerMs);
        while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
            socket.readAll();
            socket.waitForReadyRead(int(deadline.remainingTime()));
        }
    }
    socket.abort();
}

} // namespace DSWire
