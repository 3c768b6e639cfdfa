#include "uFuncoesUteis.h"
#include "variant/Variant.h"

#include <QLocale>
#include <QRegularExpression>
#include <QStringList>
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

namespace {
// The sections of a pattern ("positive;negative;zero"); a ";" inside quotes is text.
QStringList Secoes(const QString& padrao) {
    QStringList secoes(QString{});
    QChar aspa;
    for (QChar c : padrao) {
        if (!aspa.isNull()) {
            if (c == aspa)
                aspa = QChar();
        } else if (c == u'\'' || c == u'"') {
            aspa = c;
        } else if (c == u';') {
            secoes.append(QString());
            continue;
        }
        secoes.last() += c;
    }
    return secoes;
}

// Literal text of a pattern piece: quoted parts lose their quotes.
QString Literal(const QString& texto) {
    QString resultado;
    QChar aspa;
    for (QChar c : texto) {
        if (!aspa.isNull() && c == aspa)
            aspa = QChar();
        else if (aspa.isNull() && (c == u'\'' || c == u'"'))
            aspa = c;
        else
            resultado += c;
    }
    return resultado;
}

// The placeholder block of a section: where it starts and ends (exponent included).
struct TBloco {
    qsizetype inicio = -1;
    qsizetype fim = -1;
    QString inteira; // placeholders before the point ("," included)
    QString decimal; // placeholders after the point
    QChar expoente;  // "+" or "-" after E; null without exponent
    int digitosExpoente = 0;
};

TBloco AcharBloco(const QString& secao) {
    TBloco b;
    QChar aspa;
    for (qsizetype i = 0; i < secao.size(); ++i) {
        const QChar c = secao[i];
        if (!aspa.isNull()) {
            if (c == aspa)
                aspa = QChar();
            continue;
        }
        if (c == u'\'' || c == u'"') {
            aspa = c;
            continue;
        }
        if (c == u'0' || c == u'#' || c == u'.') {
            b.inicio = i;
            break;
        }
    }
    if (b.inicio < 0)
        return b;
    qsizetype i = b.inicio;
    bool ponto = false;
    for (; i < secao.size() && QStringLiteral("0#,.").contains(secao[i]); ++i) {
        if (secao[i] == u'.' && !ponto)
            ponto = true;
        else if (ponto && secao[i] != u',' && secao[i] != u'.')
            b.decimal += secao[i];
        else if (!ponto)
            b.inteira += secao[i];
    }
    // "E+00", "e-0": an exponent with at least one digit.
    if (i + 1 < secao.size() && (secao[i] == u'E' || secao[i] == u'e') &&
        (secao[i + 1] == u'+' || secao[i + 1] == u'-')) {
        qsizetype j = i + 2;
        while (j < secao.size() && secao[j] == u'0' && j - i - 2 < 4)
            ++j;
        if (j > i + 2) {
            b.expoente = secao[i + 1];
            b.digitosExpoente = int(j - i - 2);
            i = j;
        }
    }
    b.fim = i;
    return b;
}

// The digits of |valor| in the block's placeholders, "," decimals and "." thousands; empty
// means no digit at all.
QString Digitos(const TBloco& b, double valor, int expoente) {
    const int minDecimais = int(b.decimal.count(u'0'));
    const int maxDecimais = int(b.decimal.size());
    const int minInteiros = int(b.inteira.count(u'0'));
    const QString texto = QString::number(std::fabs(valor), 'f', maxDecimais);
    QString parteInteira = texto.section(u'.', 0, 0);
    QString parteDecimal = texto.section(u'.', 1);
    while (parteDecimal.size() > minDecimais && parteDecimal.endsWith(u'0'))
        parteDecimal.chop(1);
    if (parteInteira == QStringLiteral("0") && minInteiros == 0)
        parteInteira.clear();
    while (parteInteira.size() < minInteiros)
        parteInteira.prepend(u'0');
    if (b.inteira.contains(u','))
        parteInteira = Agrupar(parteInteira);
    QString numero = parteInteira;
    if (!parteDecimal.isEmpty())
        numero += u',' + parteDecimal;
    if (!b.expoente.isNull()) {
        const QString sinal = expoente < 0         ? QStringLiteral("-")
                              : b.expoente == u'+' ? QStringLiteral("+")
                                                   : QString();
        numero += QStringLiteral("E") + sinal +
                  QString::number(std::abs(expoente)).rightJustified(b.digitosExpoente, u'0');
    }
    return numero;
}

QString FormatarSecao(const QString& secao, double valor, bool comSinal) {
    const TBloco b = AcharBloco(secao);
    if (b.inicio < 0)
        return Literal(secao);
    int expoente = 0;
    double mantissa = valor;
    if (!b.expoente.isNull() && valor != 0) {
        // As many integer digits as the block has placeholders for (at least one).
        const int inteiros = std::max<int>(1, int(b.inteira.count(u'0') + b.inteira.count(u'#')));
        expoente = int(std::floor(std::log10(std::fabs(valor)))) - (inteiros - 1);
        mantissa = valor / std::pow(10.0, expoente);
        // Rounding may carry into one more digit (9,995E+00 with two decimals).
        const double limite = std::pow(10.0, inteiros);
        const double arredondada =
            std::round(std::fabs(mantissa) * std::pow(10.0, int(b.decimal.size()))) /
            std::pow(10.0, int(b.decimal.size()));
        if (arredondada >= limite) {
            ++expoente;
            mantissa /= 10;
        }
    }
    QString numero = Digitos(b, mantissa, expoente);
    if (numero.isEmpty())
        numero = QStringLiteral("0");
    const bool negativo =
        comSinal && valor < 0 &&
        numero.section(u'E', 0, 0).contains(QRegularExpression(QStringLiteral("[1-9]")));
    return Literal(secao.left(b.inicio)) + (negativo ? QStringLiteral("-") : QString()) + numero +
           Literal(secao.mid(b.fim));
}
} // namespace

QString FormatarNumero(const QString& padrao, double valor) {
    // The general form: the shortest digits that read back as the same number, never with an
    // exponent (a "1E15" would read as 115, its letter being dropped).
    if (padrao.isEmpty())
        return QString::number(valor, 'f', QLocale::FloatingPointShortest).replace(u'.', u',');

    const QStringList secoes = Secoes(padrao);
    if (valor < 0 && secoes.size() > 1 && !secoes[1].isEmpty())
        return FormatarSecao(secoes[1], valor, false); // the negative section shows no sign
    if (secoes.size() > 2 && !secoes[2].isEmpty() &&
        !FormatarSecao(secoes[0], valor, false).contains(QRegularExpression("[1-9]")))
        return FormatarSecao(secoes[2], valor, false);
    return FormatarSecao(secoes[0], valor, true);
}
