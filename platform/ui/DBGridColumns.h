#pragma once
// The columns a data grid shows: field name, title caption, width in pixels and visibility,
// in display order. Copied into a grid; the grid reads it, never the other way.
#include <QList>
#include <QString>

struct TDBGridColumn {
    static constexpr int DefaultWidth = 64;

    QString FieldName;
    QString Title; // empty: the field name is shown
    int Width = DefaultWidth;
    bool Visible = true;

    QString TitleCaption() const { return Title.isEmpty() ? FieldName : Title; }
};

class TDBGridColumns {
public:
    int Count() const { return int(items_.size()); }
    bool IsEmpty() const { return items_.isEmpty(); }
    const TDBGridColumn& operator[](int i) const { return items_[i]; }
    TDBGridColumn& operator[](int i) { return items_[i]; }
    TDBGridColumn& Add(const QString& fieldName, const QString& title = {},
                       int width = TDBGridColumn::DefaultWidth, bool visible = true);
    void Clear() { items_.clear(); }
    QList<TDBGridColumn>::const_iterator begin() const { return items_.begin(); }
    QList<TDBGridColumn>::const_iterator end() const { return items_.end(); }

private:
    QList<TDBGridColumn> items_;
};
