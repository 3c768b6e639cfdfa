/*
 * Puts a read-only table view over its own TDataSetTableModel and keeps the two cursors in step.
 * The dataset's current row drives the view's current index and selection through FollowDataSet,
 * and a row the user moves to is sent back to the model with SetCurrentRow. The following_ flag
 * stops those two directions from feeding each other. A delegate paints the current row, and the
 * view adds cell tooltips, scaled column widths, and scrolling that never moves sideways.
 */
#include "DBGrid.h"
#include "ui/DesignScale.h"
#include "ui/Guarded.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolTip>

namespace {
// Draws the current (or selected) row in the grid's current-row colour with black text,
// 2 pixels from the cell's left edge and at its top; other cells as the style draws them.
class TCurrentRowDelegate : public QStyledItemDelegate {
public:
    TCurrentRowDelegate(const TDataSetTableModel& model, QObject* parent)
        : QStyledItemDelegate(parent), model_(model) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The dataset's current row and any selected row get the same highlight.
        const bool current = index.row() == model_.CurrentRow();
        if (!current && !(option.state & QStyle::State_Selected)) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        painter->save();
        painter->fillRect(option.rect, TDBGrid::CurrentRowColor());
        painter->setPen(Qt::black);
        painter->setFont(option.font);
        // The text stays inside its cell: what does not fit is cut short with "…".
        const QRect texto = option.rect.adjusted(2, 0, -2, 0);
        painter->setClipRect(option.rect);
        // The text is elided to the inset width, so a 100-pixel cell leaves 96 pixels for text.
        painter->drawText(
            texto, Qt::AlignLeft | Qt::AlignTop,
            option.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight, texto.width()));
        painter->restore();
    }

private:
    const TDataSetTableModel& model_;
};
} // namespace

TDBGrid::TDBGrid(QWidget* parent) : QTableView(parent) {
    setModel(&model_);
    setItemDelegate(new TCurrentRowDelegate(model_, this));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setTabKeyNavigation(true);
    setShowGrid(true);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Rows are fixed at the font height plus 4, so a 13-pixel font gives 17-pixel rows.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);

    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &TDBGrid::TitleClick);
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid())
            emit DblClick();
    });
    connect(&model_, &TDataSetTableModel::CurrentRowChanged, this, &TDBGrid::FollowDataSet);
    // A reset loses the view's current index, so the dataset's row is applied again after each
    // one.
    connect(&model_, &QAbstractItemModel::modelReset, this,
            [this] { FollowDataSet(model_.CurrentRow()); });
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            guarded([this](const QModelIndex& current) {
                // following_ is true only while FollowDataSet moves the view, so a move the
                // dataset caused is not written back to it.
                if (!following_ && current.isValid())
                    model_.SetCurrentRow(current.row());
            }));
}

void TDBGrid::SetColumns(const TDBGridColumns& columns) {
    model_.SetColumns(columns);
    for (int i = 0; i < columns.Count(); ++i) {
        // View column i is list column i, because the model has just taken the same list.
        setColumnWidth(i, ShownWidth(columns[i]));
        setColumnHidden(i, !columns[i].Visible);
    }
}

int TDBGrid::ShownWidth(const TDBGridColumn& column) const {
    int width = TDesignScale(this).X(column.Width);
    // The scaled design width grows to fit the bold title plus kTitleMargin on each side. A hidden
    // header keeps the scaled width.
    if (!horizontalHeader()->isHidden()) {
        QFont titleFont = horizontalHeader()->font();
        titleFont.setBold(true); // a sorted column's title is bold
        width = std::max(width, QFontMetrics(titleFont).horizontalAdvance(column.TitleCaption()) +
                                    2 * kTitleMargin);
    }
    return width;
}

bool TDBGrid::viewportEvent(QEvent* event) {
    // Returning true consumes every tooltip event while hints are on, so the base view's own
    // tooltip handling does not run.
    if (cellHints_ && event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        const QString text = index.isValid() ? index.data().toString() : QString();
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, viewport(), visualRect(index));
        return true;
    }
    return QTableView::viewportEvent(event);
}

void TDBGrid::scrollTo(const QModelIndex& index, ScrollHint hint) {
    // The horizontal scroll position is saved and restored around the base call, so only vertical
    // scrolling takes effect.
    const int sideways = horizontalScrollBar()->value();
    QTableView::scrollTo(index, hint);
    horizontalScrollBar()->setValue(sideways);
}

QPoint TDBGrid::TitlePos(int column) const {
    const QHeaderView* h = horizontalHeader();
    // Viewport coordinates, so the point moves with horizontal scrolling.
    return QPoint(h->sectionViewportPosition(column) + h->sectionSize(column) / 2, h->height() / 2);
}

QPoint TDBGrid::CellPos(int row, int column) const {
    return visualRect(model_.index(row, column)).center();
}

void TDBGrid::FollowDataSet(int row) {
    following_ = true;
    // A negative row means no current record: both the selection and the current index are
    // cleared.
    if (row < 0) {
        clearSelection();
        setCurrentIndex(QModelIndex());
    } else {
        const QModelIndex index = model_.index(row, 0);
        setCurrentIndex(index);
        selectRow(row);
        scrollTo(index);
    }
    following_ = false;
    // A repaint is forced because the delegate's highlight depends on the model's current row, not
    // only on the selection.
    viewport()->update();
}
