#pragma once
// Code page 932 (Shift_JIS as Windows writes it): the encoding of the settings file and of the
// bytes on the serial line.

#include <QByteArray>
#include <QString>

// A character that code page 932 cannot hold becomes "?", as Windows writes it.
QByteArray ToCp932(const QString& text);

// Bytes that are not valid code page 932 become the replacement character; never throws.
QString FromCp932(const QByteArray& bytes);
