#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// The first two numbers of an address read as "%d %c %d": blanks allowed before each number and the separator,
// an optional sign, any one character as the separator.
struct LeadingNumbers {
    int first = 0;
    int second = 0;
    QString firstText; // as typed, leading zeros kept, without a plus sign
    QString secondText;
};

// nullopt when the text does not start that way or a number does not fit an int.
std::optional<LeadingNumbers> FirstTwoNumbers(QStringView address);
