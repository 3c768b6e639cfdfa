#pragma once
// The engine's window: one button per step ("01 - Seleciona Dados" fills the queue,
// "02 - Envia Dados" sends it) and a line written into the text log on request. A step runs
// on a thread of its own: the window keeps painting and its last line tells which step runs,
// which branch it serves, how many of the branch's entries went and how long the current call
// has waited.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

class TfPrincipal : public QWidget {
    Q_OBJECT
public:
    explicit TfPrincipal(QWidget* parent = nullptr);

    QPushButton* Button1; // "02 - Envia Dados"
    QPushButton* Button2; // "01 - Seleciona Dados"
    QLineEdit* Edit1;
    QPushButton* Button3; // "Gravar Log"
    QLabel* Label1;
    QLabel* LabelPasso; // the running step's progress, empty between steps

    void Button1Click();
    void Button2Click();
    void Button3Click();
};

extern TfPrincipal* fPrincipal;
