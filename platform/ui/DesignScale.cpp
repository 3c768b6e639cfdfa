/*
 * Scales window geometry designed for a reference font to the font the widget uses. The
 * constructor turns the measured letter width and line height into two factors, never below 1.
 * ScaleDesignedGeometry applies them to every child widget that no layout places, then to the
 * window's own size.
 */
#include "DesignScale.h"

#include <QFontMetricsF>
#include <QWidget>
#include <algorithm>
#include <cmath>

TDesignScale::TDesignScale(const QFont& font) {
    const QFontMetricsF fm(font);
    const QString letras = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    // The factor is the mean advance of the 52 letters over the reference width. For example, 6.6
    // px gives 6.6 / 5.5 = 1.2, while 5 px gives 0.91, which is clamped to 1.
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

namespace {
void scaleChildren(QWidget* parent, const TDesignScale& scale) {
    for (QObject* o : parent->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || w->isWindow())
            continue;
        // Children of a parent that has a layout are left for the layout to place, but their own
        // children are still visited.
        if (!parent->layout()) {
            const QRect g = w->geometry();
            w->setGeometry(scale.Rect(g.x(), g.y(), g.width(), g.height()));
        }
        scaleChildren(w, scale);
    }
}
} // namespace

void ScaleDesignedGeometry(QWidget* window) {
    const TDesignScale scale(window);
    scaleChildren(window, scale);
    const QSize size = window->size();
    // A window whose minimum equals its maximum is fixed, and a plain resize would be clamped by
    // those limits.
    if (window->minimumSize() == window->maximumSize())
        window->setFixedSize(scale.Size(size.width(), size.height()));
    else
        window->resize(scale.Size(size.width(), size.height()));
}
