#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

// Helpers of the reading of server ban files that the import shares.

// A line's bytes as text: UTF-8 when they are that, else Windows-1251.
QString DecodeServerText(QByteArrayView bytes);

// Room for a short text widened from ASCII bytes without an allocation.
using ShortText = std::array<char16_t, 64>;
std::optional<QStringView> ShortAscii(QByteArrayView bytes, ShortText& units);
