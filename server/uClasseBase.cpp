#include "uClasseBase.h"
#include "core/AnsiCodePage.h"

QString TBase::Substituir(const QString& disso, const QString& paraIsso, const QString& Nisso) {
    QString T = Nisso;
    const qsizetype n = T.size(); // the scan covers only the positions the input had
    for (qsizetype j = 0; j < n; ++j) {
        if (T.mid(j, disso.size()) == disso)
            T = T.left(j) + paraIsso + T.mid(j + disso.size());
    }
    return T + QStringLiteral("\r\n");
}

QString TBase::SubstituirCaracteres(const QString& S, const QString& C1, const QString& C2) {
    if (C1.isEmpty())
        return C2;
    if (C1.size() > 1)
        return S;
    QString result;
    for (QChar c : S) {
        QChar a = AnsiRoundTrip(c);
        if (QString(a) == C1) {
            if (!C2.isEmpty())
                result += AnsiRoundTrip(C2[0]);
        } else {
            result += a;
        }
    }
    return result;
}
