/*
 * Shows the panel's modal boxes; each call blocks in exec() until the user answers, and Enter on
 * the exit question means Yes.
 */
#include "Dialogs.h"

#include <QMessageBox>

#include "ErrorDisplay.h"

void ShowMessage(const QString& text, QWidget* parent) {
    QMessageBox box(QMessageBox::NoIcon, ApplicationTitle(), text, QMessageBox::Ok, parent);
    box.exec();
}

bool ConfirmExit() {
    QMessageBox box(QMessageBox::Question, QStringLiteral("終了確認"),
                    QStringLiteral("終了しますか？"), QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() != QMessageBox::No;
}
