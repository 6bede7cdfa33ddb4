#pragma once
// The default error display. Every event handler runs through RunGuarded, so that no exception
// ever crosses the Qt event loop: the error is shown and the program goes on with the next event.

#include <QString>
#include <exception>
#include <functional>

class QWidget;

// The application title: the main panel's caption and the caption of plain and error boxes.
// Kept apart from QGuiApplication::applicationDisplayName, which X11 appends to every caption.
QString ApplicationTitle();

// The error's text with a full stop appended, unless the text is empty or already ends in a
// character whose code is not greater than that of ".".
QString WithFullStop(const QString& text);

// Shows the error in a modal box: the text by the rule above (its detail, if any, on a line of
// its own under it), the application title as caption, the error icon and OK. A null error, or one
// that is not ours, shows an empty text.
void ShowException(const std::exception* error);

// Shows the problem of a settings read (TIniFile::ReadProblem, IniFile.h) in an error box, the
// first time that text comes in the run; nothing for an empty text. A line break parts the box's
// text from its detail.
void ReportSettingsProblem(const QString& problem);

// Runs a handler; whatever it throws is shown by ShowException.
void RunGuarded(const std::function<void()>& handler) noexcept;

// The wrapper for connect() and the like: GuardedBy(object) turns a member function &T::F into a
// handler that runs object->F() through RunGuarded.
template <class Object> auto GuardedBy(Object* object) {
    return [object](auto handler) {
        return [object, handler] { RunGuarded([object, handler] { (object->*handler)(); }); };
    };
}
