/*
 * Shows errors in modal boxes. RunGuarded passes what a handler throws to ShowException;
 * ReportSettingsProblem wraps a plain text as an Exception and takes the same path, past a set of
 * texts shown before. Only an Exception brings words of its own into the box.
 */
#include "ErrorDisplay.h"

#include <QApplication>
#include <QMessageBox>
#include <QSet>

#include "Exception.h"

QString ApplicationTitle() {
    return QStringLiteral("ORBEL Controler");
}

QString WithFullStop(const QString& text) {
    // "!" and the space come before ".": "Failed!" stays as it is, "Failed?" becomes "Failed?.".
    if (text.isEmpty() || text.back().unicode() <= u'.') {
        return text;
    }
    return text + u'.';
}

void ShowException(const std::exception* error) {
    QString text;
    QString detail;
    if (auto* ours = dynamic_cast<const Exception*>(error)) {
        text = QString::fromStdString(ours->Message());
        detail = QString::fromStdString(ours->Detail());
    }
    text = WithFullStop(text);
    if (!detail.isEmpty()) {
        text += u'\n' + detail;
    }
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(), text, QMessageBox::Ok);
    // Error texts carry paths and replies from outside: never let them be read as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void RunGuarded(const std::function<void()>& handler) noexcept {
    try {
        handler();
    } catch (const std::exception& e) {
        // An exception leaving a noexcept function ends the program, so a failure of the box
        // itself is dropped.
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

void ReportSettingsProblem(const QString& problem) {
    // A band key reloads the settings: the same refusal is not shown again with every press.
    static QSet<QString> shown;
    if (problem.isEmpty() || shown.contains(problem)) {
        return;
    }
    // Stored before the box opens: its event loop may bring the same problem again.
    shown.insert(problem);
    const qsizetype newline = problem.indexOf(u'\n');
    // Without a line break, left(-1) gives the whole text.
    const Exception error(problem.left(newline).toStdString(),
                          newline < 0 ? std::string() : problem.mid(newline + 1).toStdString());
    ShowException(&error);
}
