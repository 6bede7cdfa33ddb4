#pragma once
// Answers the next modal message box of the code under test and records what it showed. Polls
// from a timer in the event loop (the box's own loop runs it), so nothing blocks or spins.

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QTimer>

#include <chrono>
#include <memory>

struct SeenBox {
    bool seen = false;
    QString caption;
    QString text;
    Qt::TextFormat textFormat = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

// Arms a watcher: the next QMessageBox that becomes modal is recorded into *out and answered with
// `answer`. Gives up after `patience`, leaving out->seen false.
inline void AnswerNextBox(std::shared_ptr<SeenBox> out,
                          QMessageBox::StandardButton answer = QMessageBox::Ok,
                          std::chrono::milliseconds patience = std::chrono::seconds(60)) {
    auto* timer = new QTimer(qApp);
    const QDeadlineTimer deadline(patience);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, out, answer, deadline] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box->isVisible()) {
            out->seen = true;
            out->caption = box->windowTitle();
            out->text = box->text();
            out->textFormat = box->textFormat();
            out->icon = box->icon();
            out->buttons = box->standardButtons();
            timer->deleteLater();
            timer->stop();
            if (QAbstractButton* b = box->button(answer)) {
                b->click();
            } else {
                box->reject();
            }
        } else if (deadline.hasExpired()) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
}
