#include "uCalendar.h"
#include "uSmartEdit.h"
#include "ui/Guarded.h"

#include <QCalendarWidget>
#include <QVBoxLayout>

TfCalendar::TfCalendar(TSmartEdit* pWinControl) : TfPopup(pWinControl, Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("fCalendar"));
    setWindowTitle(QStringLiteral("fCalendar"));
    calendario = new QCalendarWidget(this);
    calendario->setObjectName(QStringLiteral("calendario"));
    calendario->setLayoutDirection(Qt::LeftToRight);
    calendario->setVerticalHeaderFormat(QCalendarWidget::ISOWeekNumbers);
    calendario->setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(calendario);
    resize(253, 160);
    adjustSize(); // fits its content

    // A double click on a day (or Enter on it) activates the date.
    connect(calendario, &QCalendarWidget::activated, this, guarded([this] {
                TEmUso emUso(*this);
                calendarioDblClick();
            }));
    AtivarKeyPreview();

    // The creation handler runs once the form exists; its error is shown, the form remains.
    try {
        FormCreate();
    } catch (...) {
        ShowCurrentException();
    }
}

void TfCalendar::FormCreate() {
    if (FWinControl && FWinControl->Text().size() == 10)
        calendario->setSelectedDate(FWinControl->AsDate());
    else
        calendario->setSelectedDate(QDate::currentDate());
}

void TfCalendar::calendarioDblClick() {
    if (FWinControl)
        FWinControl->SetText(calendario->selectedDate().toString(QStringLiteral("dd/MM/yyyy")));
    close();
}
