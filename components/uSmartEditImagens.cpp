/*
 * Paints small 16 by 16 button icons by name. A static hash maps each name to a painting routine.
 * SmartEditImagem looks the name up, makes a transparent pixmap of side kLado and runs the routine
 * on it with antialiasing on. An unknown name returns a default-constructed pixmap without
 * painting anything. Each call paints a new pixmap, and every routine draws in fixed 0 to 16
 * coordinates, so changing kLado alone would crop or shrink the drawings.
 */
#include "uSmartEditImagens.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <functional>

namespace {
constexpr int kLado = 16;

void Limpar(QPainter& p) {
    p.setPen(QPen(QColor(190, 40, 40), 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(4.5, 4.5), QPointF(11.5, 11.5));
    p.drawLine(QPointF(11.5, 4.5), QPointF(4.5, 11.5));
}

void Calendario(QPainter& p) {
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(1.5, 2.5, 13, 12));
    p.fillRect(QRectF(2, 3, 12, 3), QColor(200, 50, 50));
    p.setPen(QPen(QColor(60, 60, 60), 1.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(5, 1), QPointF(5, 4));
    p.drawLine(QPointF(11, 1), QPointF(11, 4));
    // Draws a 3-row by 4-column grid of day cells. For the last cell (coluna 3, linha 2) the
    // rectangle starts at x 12, y 12.1 and ends at y 13.5, which stays inside the page outline's
    // bottom edge at 14.5.
    for (int linha = 0; linha < 3; ++linha)
        for (int coluna = 0; coluna < 4; ++coluna)
            p.fillRect(QRectF(3 + coluna * 3, 7.5 + linha * 2.3, 1.6, 1.4), QColor(80, 80, 80));
}

void Espiar(QPainter& p) {
    QPainterPath olho;
    // The two quadratic curves go from the left corner (1,8) to the right corner (15,8) and back,
    // bulging up and then down, which forms a lens-shaped outline around the iris.
    olho.moveTo(1, 8);
    olho.quadTo(8, 1, 15, 8);
    olho.quadTo(8, 15, 1, 8);
    p.setPen(QPen(QColor(50, 50, 50), 1.2));
    p.setBrush(Qt::white);
    p.drawPath(olho);
    p.setBrush(QColor(40, 90, 170));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(8, 8), 2.8, 2.8);
    p.setBrush(Qt::black);
    p.drawEllipse(QPointF(8, 8), 1.2, 1.2);
}

void Buscar(QPainter& p) {
    p.setPen(QPen(QColor(50, 50, 50), 1.6));
    p.setBrush(QColor(210, 230, 250));
    p.drawEllipse(QPointF(6.5, 6.5), 4.5, 4.5);
    p.setPen(QPen(QColor(90, 60, 30), 2.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(10, 10), QPointF(14.5, 14.5));
}
} // namespace

QPixmap SmartEditImagem(const QString& nome) {
    static const QHash<QString, std::function<void(QPainter&)>> desenhos = {
        {QStringLiteral("BTNCLEAR"), Limpar},
        {QStringLiteral("BTNCALENDAR"), Calendario},
        {QStringLiteral("BTNESPIAR"), Espiar},
        {QStringLiteral("BTNBUSCAR"), Buscar},
    };
    const auto desenho = desenhos.constFind(nome);
    if (desenho == desenhos.constEnd())
        return {};
    QPixmap imagem(kLado, kLado);
    // A newly constructed QPixmap has undefined contents, so it is cleared to transparent before
    // any painting.
    imagem.fill(Qt::transparent);
    QPainter p(&imagem);
    p.setRenderHint(QPainter::Antialiasing);
    (*desenho)(p);
    return imagem;
}
