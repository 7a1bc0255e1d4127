#pragma once

#include <QString>
#include <QStringView>

#include <array>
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

// One IPv4 address: four numbers 0 to 255, first number first.
struct Ipv4 {
    std::array<int, 4> octets{};

    QString Text() const; // plain dotted form, no leading zeros
    bool operator==(const Ipv4&) const = default;
};

// Reads what is clearly one IPv4 address: four decimal numbers of one to three digits joined by dots, with blanks
// around and a ":port" after allowed ("010.1.1.1" is 10.1.1.1). nullopt for anything else, such as three numbers,
// a prefix length, or a number over 255.
std::optional<Ipv4> ReadIpv4(QStringView text);
