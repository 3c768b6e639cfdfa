#pragma once
// Window of the desktop branch server: it only shows that the server is running; the server
// serves while the window is open.
#include <QLabel>
#include <QWidget>

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);

    QLabel* Label1;
};
