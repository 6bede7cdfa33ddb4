#pragma once
// The settings dialog. For now an empty modal dialog; its tabs come with their own work.

#include <QDialog>

class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);
};

extern TForm2* Form2;
