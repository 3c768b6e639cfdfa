#include "uFuncoesUteis.h"
#include "variant/Variant.h"

#include <QRegularExpression>
#include <cmath>

namespace {
QString Filtrar(const QString& texto, const QString& extras) {
    QString resultado;
    for (QChar c : texto)
        if ((c >= u'0' && c <= u'9') || extras.contains(c))
            resultado += c;
    return resultado;
}

// Groups the integer digits by thousands with ".".
QString Agrupar(const QString& digitos) {
    QString resultado;
    for (int i = 0; i < digitos.size(); ++i) {
        if (i > 0 && (digitos.size() - i) % 3 == 0)
            resultado += u'.';
        resultado += digitos[i];
    }
    return resultado;
}
} // namespace

QString SomenteDigitos(const QString& texto) {
    return Filtrar(texto, QString());
}

QString SomenteNumeros(const QString& texto) {
    return Filtrar(texto, QStringLiteral(",-+"));
}

QString FormatarNumero(const QString& padrao, double valor) {
    if (padrao.isEmpty())
        return FloatToText(valor).replace(u'.', u',');

    // The digit placeholders form one block; what stands before and after it is copied.
    const qsizetype inicio = padrao.indexOf(QRegularExpression(QStringLiteral("[0#]")));
    if (inicio < 0)
        return padrao;
    qsizetype fim = inicio;
    while (fim < padrao.size() && QStringLiteral("0#,.").contains(padrao[fim]))
        ++fim;
    const QString bloco = padrao.mid(inicio, fim - inicio);
    const qsizetype ponto = bloco.indexOf(u'.');
    const QString inteira = ponto < 0 ? bloco : bloco.left(ponto);
    const QString decimal = ponto < 0 ? QString() : bloco.mid(ponto + 1);
    const int minDecimais = int(decimal.count(u'0'));
    const int maxDecimais = int(decimal.count(u'0') + decimal.count(u'#'));
    const int minInteiros = int(inteira.count(u'0'));
    const bool milhar = inteira.contains(u',');

    QString texto = QString::number(std::fabs(valor), 'f', maxDecimais);
    QString parteInteira = texto.section(u'.', 0, 0);
    QString parteDecimal = texto.section(u'.', 1);
    while (parteDecimal.size() > minDecimais && parteDecimal.endsWith(u'0'))
        parteDecimal.chop(1);
    if (parteInteira == QStringLiteral("0") && minInteiros == 0)
        parteInteira.clear();
    while (parteInteira.size() < minInteiros)
        parteInteira.prepend(u'0');
    if (milhar)
        parteInteira = Agrupar(parteInteira);

    QString numero = parteInteira;
    if (!parteDecimal.isEmpty())
        numero += u',' + parteDecimal;
    if (numero.isEmpty())
        numero = QStringLiteral("0");
    const bool negativo = valor < 0 && numero.contains(QRegularExpression(QStringLiteral("[1-9]")));
    return padrao.left(inicio) + (negativo ? QStringLiteral("-") : QString()) + numero +
           padrao.mid(fim);
}
