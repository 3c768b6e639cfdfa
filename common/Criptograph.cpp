/*
 * Encryption and decryption run one shared transform. Each output unit is the input's low byte
 * XORed with the key's high byte, and the key then advances from the plain byte. Encryption reads
 * that byte from its input and decryption from its output, so both walk the same key sequence.
 * Each setter recomputes the other string under the current key.
 */
#include "Criptograph.h"

namespace {
constexpr quint16 C1 = 9709;  // multiplier of the key update
constexpr quint16 C2 = 13523; // increment of the key update

quint16 nextKey(quint16 plainByte, quint16 key) {
    return quint16(quint16(quint16(plainByte + key) * C1) + C2);
}

QString transform(const QString& text, quint16 key, bool encrypt) {
    QString out(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Only the low byte of each unit is used, so a unit above 0xFF comes back as its low byte.
        quint16 in = text[i].unicode() & 0xFF;
        quint16 outUnit = in ^ (key >> 8);
        out[i] = QChar(outUnit);
        key = nextKey(encrypt ? in : outUnit, key);
    }
    return out;
}
} // namespace

QString TCriptograph::Encrypt(const QString& text, quint16 key) {
    return transform(text, key, true);
}
QString TCriptograph::Decrypt(const QString& text, quint16 key) {
    return transform(text, key, false);
}

void TCriptograph::SetKey(quint16 value) {
    FKey = value;
    FStrEncrypt = Encrypt(FStrNormal, FKey);
}

void TCriptograph::SetStrNormal(const QString& value) {
    FStrNormal = value;
    FStrEncrypt = Encrypt(FStrNormal, FKey);
}

void TCriptograph::SetStrEncrypt(const QString& value) {
    FStrEncrypt = value;
    FStrNormal = Decrypt(FStrEncrypt, FKey);
}
