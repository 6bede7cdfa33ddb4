#include "ErrorDisplay.h"

#include <QApplication>
#include <QMessageBox>

#include "Exception.h"

QString ApplicationTitle() {
    return QStringLiteral("ORBEL Controler");
}

QString WithFullStop(const QString& text) {
    if (text.isEmpty() || text.back().unicode() <= u'.') {
        return text;
    }
    return text + u'.';
}

void ShowException(const std::exception* error) {
    QString text;
    if (auto* ours = dynamic_cast<const Exception*>(error)) {
        text = QString::fromStdString(ours->Message());
    }
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(), WithFullStop(text), QMessageBox::Ok);
    // Error texts carry paths and replies from outside: never let them be read as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void RunGuarded(const std::function<void()>& handler) noexcept {
    try {
        handler();
    } catch (const std::exception& e) {
        try {
            ShowException(&e);
        } catch (...) {
        }
    } catch (...) {
        try {
            ShowException(nullptr);
        } catch (...) {
        }
    }
}
