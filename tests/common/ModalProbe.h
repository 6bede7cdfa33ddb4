#pragma once
// The tests' one way to answer the message boxes of the code under test: every box that comes up
// modally while a BoxAnswerer lives is recorded and answered. Polls from a timer in the event
// loop (the box's own loop runs it), so nothing blocks or spins.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <chrono>
#include <functional>
#include <vector>

// While one lives, the boxes that come up are the test's to answer: any other box fails the test
// at once (QtEnvironment.cpp) rather than waiting for a click that never comes.
class ExpectedBoxes {
public:
    ExpectedBoxes() { ++count(); }
    ~ExpectedBoxes() { --count(); }
    ExpectedBoxes(const ExpectedBoxes&) = delete;
    ExpectedBoxes& operator=(const ExpectedBoxes&) = delete;
    static bool Any() { return count() > 0; }

private:
    static int& count() {
        static int n = 0;
        return n;
    }
};

class BoxAnswerer {
public:
    struct Box {
        QString title;
        QString text;
        Qt::TextFormat textFormat;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
    };

    explicit BoxAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok) : answer_(answer) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
        timer_.start(std::chrono::milliseconds{10});
    }

    // Called with each box just before it is answered.
    std::function<void(const Box&)> onBox;
    const std::vector<Box>& boxes() const { return boxes_; }
    // The answer to the boxes from now on.
    void answerWith(QMessageBox::StandardButton answer) { answer_ = answer; }

private:
    void look() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) {
            return;
        }
        boxes_.push_back({box->windowTitle(), box->text(), box->textFormat(), box->icon(),
                          box->standardButtons()});
        if (onBox) {
            onBox(boxes_.back());
        }
        QAbstractButton* button = box->button(answer_);
        if (button == nullptr) {
            button = box->buttons().value(0);
        }
        if (button != nullptr) {
            button->click();
        } else {
            box->reject();
        }
    }

    ExpectedBoxes expected_;
    QMessageBox::StandardButton answer_;
    QTimer timer_;
    std::vector<Box> boxes_;
};
