#pragma once
// Message boxes with the system's flags: icons 16 error, 32 question, 48 exclamation,
// 64 information; buttons 0 OK, 4 Yes and No; 256 makes the second button the default.
// Tests install a recorder that sees what would be shown and gives the answer.
#include <QString>
#include <functional>

class QWidget;

enum TMsgFlag {
    MB_OK = 0,
    MB_YESNO = 4,
    MB_ICONERROR = 16,
    MB_ICONQUESTION = 32,
    MB_ICONEXCLAMATION = 48,
    MB_ICONINFORMATION = 64,
    MB_DEFBUTTON2 = 256,
};

enum TMsgResult { IDOK = 1, IDYES = 6, IDNO = 7 };

struct TShownMessage {
    QString Text;
    QString Caption;
    int Flags = 0;
};

using TMessageBoxRecorder = std::function<int(const TShownMessage&)>;

// Shows a box and returns the button pressed (IDOK, IDYES, IDNO); closing it answers IDNO for
// Yes and No, else IDOK. The platform's own messages in the text are shown in Portuguese. An
// error box (16) also writes "caption: text" as one line to standard error. A box is shown also
// when the program has asked to end after its start-up; after a termination signal it returns
// at once, as closed. Called on another thread, the box is shown by the application's thread,
// which must be processing events (a step of RunStep), and the caller waits for the answer.
int MessageBox(const QString& text, const QString& caption, int flags, QWidget* parent = nullptr);

// Replaces every box by the recorder (empty: real boxes again).
void SetMessageBoxRecorder(TMessageBoxRecorder recorder);

// Makes the application's default error display a box captioned with the program's name and
// loads Qt's Portuguese texts for the standard buttons ("Sim", "Não"); used by window programs
// at start-up.
void InstallErrorBoxDisplay();
