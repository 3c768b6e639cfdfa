/*
 * Appends a column and returns a reference to it for further changes.
 */
#include "DBGridColumns.h"

TDBGridColumn& TDBGridColumns::Add(const QString& fieldName, const QString& title, int width,
                                   bool visible) {
    items_.append(TDBGridColumn{fieldName, title, width, visible});
    return items_.last();
}
