#pragma once

#include "server/listip.h"

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

// How the game server's engine reads what a server ban file or a remote console command says: addresses and their
// filters, minutes, command ends and tokens. Shared by the reading of server files, the import and the export; no
// file is read here.

// The engine ends a token it copies into an argument at this length and stops reading the command there.
inline constexpr qsizetype EngineTokenLimit = 515;

// A filter as the engine keeps it: the address bits that must match, and which ones.
struct EngineFilter {
    quint32 compare = 0;
    quint32 mask = 0;

    quint64 Key() const { return (quint64(compare) << 32) | mask; }
    bool Includes(const EngineFilter& other) const {
        return (other.mask & mask) == mask && (other.compare & mask) == compare;
    }
};

quint32 PrefixMask(int width);
Ipv4 AddressOf(quint32 bits);
quint32 BitsOf(const Ipv4& address);
int TrailingZeroParts(const Ipv4& address);
// The width of a mask of leading ones, or -1 when the mask is no such prefix (the original engine's inner zeros).
int PrefixWidth(quint32 mask);
QString WildcardText(const Ipv4& address, int fixedParts);
std::optional<EngineFilter> ReadFilter(QByteArrayView text, ListIpEngine engine, QString& why);
double EngineAtof(QByteArrayView text);
void SplitCommands(QByteArrayView line, ListIpEngine engine, std::vector<QByteArrayView>& commands);
void Tokenize(QByteArrayView command, ListIpEngine engine, QByteArrayView& comment,
              std::vector<QByteArrayView>& tokens);
bool StartsWithCaseless(QByteArrayView text, QByteArrayView prefix);
bool EqualsCaseless(QByteArrayView text, QByteArrayView other);
// True when some address matches both filters: they agree on the bits the shorter of them fixes. A filter covers an
// address when it overlaps that address's /32.
bool FiltersOverlap(const AddressFilter& a, const AddressFilter& b);
// A filter as one number: its address bits, then its mask.
quint64 FilterKey(const AddressFilter& filter);
// RecordFilter without the reason.
std::optional<AddressFilter> FilterOfRecord(QStringView ip, bool subnet);
