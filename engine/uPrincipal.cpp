/*
 * Builds the engine window's fixed, pixel-placed controls, scales them to the running font and
 * wires each button through guarded. The two step buttons hand their work to RunStep, which writes
 * the step's progress into LabelPasso. Button1 runs the send step and turns each progress call
 * into a line about the branch. Button2 runs the filling step. Button3 writes the edit box's text
 * into the log.
 */
#include "uPrincipal.h"
#include "uEnviarDados.h"
#include "uFuncoes.h"
#include "uSelecionarDados.h"
#include "ui/DesignScale.h"
#include "ui/Guarded.h"
#include "ui/StepRunner.h"

#include <QGuiApplication>
#include <QScreen>

TfPrincipal* fPrincipal = nullptr;

TfPrincipal::TfPrincipal(QWidget* parent)
    : QWidget(parent), Button1(new QPushButton(QStringLiteral("02 - Envia Dados"), this)),
      Button2(new QPushButton(QStringLiteral("01 - Seleciona Dados"), this)),
      Edit1(new QLineEdit(this)), Button3(new QPushButton(QStringLiteral("Gravar Log"), this)),
      Label1(new QLabel(QStringLiteral("Mensagem"), this)), LabelPasso(new QLabel(this)) {
    setWindowTitle(QStringLiteral("Versão 1.1 - 09/11/2023"));
    setFont(QFont(QStringLiteral("Tahoma")));
    setFixedSize(649, 252);
    Button1->setGeometry(26, 75, 173, 27);
    Button2->setGeometry(26, 42, 173, 27);
    Edit1->setGeometry(310, 44, 242, Edit1->sizeHint().height());
    Button3->setGeometry(559, 42, 81, 27);
    Label1->move(310, 24);
    LabelPasso->setGeometry(26, 220, 614, 17);
    // Runs after every setGeometry above, so all of those design positions are scaled. Label1 is
    // then sized and placed from Edit1's scaled position.
    ScaleDesignedGeometry(this); // laid out for Tahoma 8 pt
    // The caption's descenders clear its edit box in the font that stands in for Tahoma.
    Label1->resize(Label1->sizeHint());
    // Sets the caption 2 pixels above the edit box, whatever height the font gives it.
    Label1->move(Label1->x(), Edit1->y() - Label1->height() - 2);
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, Edit1);
    setTabOrder(Edit1, Button3);
    connect(Button1, &QPushButton::clicked, this, guarded([this] { Button1Click(); }));
    connect(Button2, &QPushButton::clicked, this, guarded([this] { Button2Click(); }));
    connect(Button3, &QPushButton::clicked, this, guarded([this] { Button3Click(); }));
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TfPrincipal::Button1Click() {
    TButtonBusy busy(Button1);
    RunStep(LabelPasso, Button1->text(), [](TStepProgress& progresso) {
        // A negative total means the branch is still being reached. Otherwise the count is shown:
        // branch 3 with 5 of 12 sent reads "filial 3, 5 de 12 entradas enviadas".
        EnviarDados({}, {}, [&progresso](int filial, int enviadas, int total) {
            const QString nome = QStringLiteral("filial %1").arg(filial);
            progresso.Report(
                total < 0
                    ? nome + QStringLiteral(", conectando")
                    : nome +
                          QStringLiteral(", %1 de %2 entradas enviadas").arg(enviadas).arg(total));
        });
    });
}

void TfPrincipal::Button2Click() {
    TButtonBusy busy(Button2);
    RunStep(LabelPasso, Button2->text(), [](TStepProgress&) { SelecionarDados(); });
}

void TfPrincipal::Button3Click() {
    GravarLog(Edit1->text());
}
