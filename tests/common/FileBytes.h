#pragma once
// A file's bytes as a test reads and writes them, and QStrings in failure messages.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QString>

#include <ostream>

// Texts in test failures, with the carriage returns of replies made visible.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << QString(text).replace(u'\r', QStringLiteral("\\r")).toStdString() << '"';
}

// The whole file; "<missing>" when it cannot be read, which no test writes, so that a file that
// went away never equals one that was empty.
inline QByteArray ReadBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

inline void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size()) << path.toStdString();
}
