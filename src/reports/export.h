#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>

class BanStore;

// Hands every line of the export to `sink` as UTF-8 ending in a line feed, as a terminal shows text.
void WriteReadableExport(BanStore& store, const std::function<void(QByteArrayView)>& sink);
// Hands every line of the export to `sink` in rising record number, each ending in CR LF, without building
// the whole text; the values exactly as the ban file holds them.
void WriteExport(BanStore& store, const std::function<void(QByteArrayView)>& sink);
// Every live ban in rising record number, each line ending in CR LF; empty when there is none.
QByteArray ExportText(BanStore& store);
// Writes the export to a file the user chose, atomically: a failure leaves an existing file as it was.
// Throws NabrixError("Cannot create file <path>...") or NabrixError("Stream write error"); never replaces the
// store's own files.
void ExportToFile(BanStore& store, const QString& path);
