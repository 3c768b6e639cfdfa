#pragma once
// The 16 by 16 button images of TSmartEdit, drawn when first asked for: "BTNCLEAR" (clear),
// "BTNCALENDAR" (calendar), "BTNESPIAR" (reveal) and "BTNBUSCAR" (search).
#include <QPixmap>
#include <QString>

// A null pixmap for an unknown name.
QPixmap SmartEditImagem(const QString& nome);
