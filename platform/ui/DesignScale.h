#pragma once
// Window geometry designed in pixels for Tahoma 8 pt, which Linux does not have: the font
// that stands in for it is wider and taller, so designed sizes are scaled by how much wider
// (and taller) the font actually used is. A narrower font keeps the designed sizes.
#include <QFont>
#include <QRect>
#include <QSize>

class QWidget;

class TDesignScale {
public:
    explicit TDesignScale(const QFont& font);
    explicit TDesignScale(const QWidget* widget); // the widget's own font

    // Tahoma 8 pt: average width of the 52 letters and line height, in pixels at 96 DPI.
    static constexpr double kTahomaAverageWidth = 5.5;
    static constexpr double kTahomaLineHeight = 13.0;

    double FactorX() const { return fx_; }
    double FactorY() const { return fy_; }
    int X(int pixels) const;
    int Y(int pixels) const;
    QSize Size(int width, int height) const { return QSize(X(width), Y(height)); }
    QRect Rect(int left, int top, int width, int height) const {
        return QRect(X(left), Y(top), X(width), Y(height));
    }

private:
    double fx_ = 1;
    double fy_ = 1;
};

// Scales a window laid out at fixed pixel positions: the geometry of every control that no
// layout places, and the window's size (kept fixed when it was). Call once, when the window
// is built.
void ScaleDesignedGeometry(QWidget* window);
