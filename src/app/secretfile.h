#pragma once

#include <QString>

#include <cstdio>

// The first line of a file that holds a password, without its line end. The file is opened without waiting (a FIFO
// nobody writes to reads as empty); a regular file others may read is warned about on `err`; a folder or a file that
// cannot be opened throws NabrixError.
QByteArray SecretFileLine(const QString& path, FILE* err);

// The password `line` holds as UTF-8; `where` names its source in the error thrown for text that is not UTF-8.
QString SecretText(const QByteArray& line, const QString& where);
