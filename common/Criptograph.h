#pragma once
// Text cipher for passwords: each code unit's low byte is XORed with the high byte of a
// rolling 16-bit key that advances with the plain byte. Every program uses the key 4802.
#include <QString>

class TCriptograph {
public:
    TCriptograph() = default;

    quint16 Key() const { return FKey; }
    void SetKey(quint16 value);
    const QString& StrNormal() const { return FStrNormal; }
    void SetStrNormal(const QString& value);
    const QString& StrEncrypt() const { return FStrEncrypt; }
    void SetStrEncrypt(const QString& value);

    static QString Encrypt(const QString& text, quint16 key);
    static QString Decrypt(const QString& text, quint16 key);

private:
    quint16 FKey = 0;
    QString FStrNormal;
    QString FStrEncrypt;
};
