#pragma once
// TfCalendar: the month calendar that drops down from a TSmartEdit in the date layout. Opens on
// the edit's date (today when the edit holds no whole date); a double click on a day writes it
// into the edit as "DD/MM/YYYY" and closes the calendar, as do Escape and loss of activation.
#include "uPopup.h"

class QCalendarWidget;

class TfCalendar : public TfPopup {
    Q_OBJECT
public:
    explicit TfCalendar(TSmartEdit* pWinControl); // never throws

    QCalendarWidget* calendario;

private:
    void FormCreate();
    void calendarioDblClick();
};
