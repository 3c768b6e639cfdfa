#include "DesignScale.h"

#include <QFontMetricsF>
#include <QWidget>
#include <algorithm>
#include <cmath>

TDesignScale::TDesignScale(const QFont& font) {
    const QFontMetricsF fm(font);
    const QString letras = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    fx_ = std::max(1.0, fm.horizontalAdvance(letras) / letras.size() / kTahomaAverageWidth);
    fy_ = std::max(1.0, fm.height() / kTahomaLineHeight);
}

TDesignScale::TDesignScale(const QWidget* widget) : TDesignScale(widget->font()) {}

int TDesignScale::X(int pixels) const {
    return int(std::lround(pixels * fx_));
}

int TDesignScale::Y(int pixels) const {
    return int(std::lround(pixels * fy_));
}
