#include "Unit1.h"

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    setObjectName("Form1");
    setWindowTitle(QStringLiteral("ORBEL Controler"));
    setFixedSize(229, 521);
}
