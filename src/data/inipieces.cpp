#include "inifile.h"
#include "inilines.h"
#include "inisyntax.h"
#include "nabrixerror.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

// Reading a ban list in pieces, for a command that walks every record once: memory stays bounded by the pieces and
// a window of records, whatever the size of the file.

using namespace inisyntax;

namespace {

// Lines kept in rising number order are found again through a mark every so many of them.
constexpr std::uint32_t MarkEvery = 1024;
// Lines out of that order are few (a number reused after a delete); their values are kept, up to this much.
constexpr qsizetype MostOutOfOrderBytes = qsizetype(32) << 20;
constexpr qsizetype PieceSize = qsizetype(1) << 20;

struct Mark {
    int number;
    qint64 offset; // of the line's first character
};

// What the first pass learns of one section.
struct SectionPlan {
    bool found = false;
    qint64 end = -1; // where the section's last line ends
    int last = -1;   // the highest number so far: a line above it is in order
    std::uint32_t inOrder = 0;
    std::vector<Mark> marks;              // every MarkEvery-th line in order, the first one included
    std::map<int, QByteArray> outOfOrder; // the first such line of each number
};

class PieceFile {
public:
    PieceFile(const QString& path)
        : m_cannotRead(QStringLiteral("Cannot read %1").arg(QDir::toNativeSeparators(path))) {
        // Without O_NONBLOCK a FIFO put in the file's place would block here for ever.
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0) {
            if (errno == ENOENT) {
                return; // no ban list yet: nothing to read
            }
            throw NabrixError(m_cannotRead);
        }
        if (::fstat(m_fd, &m_stat) != 0 || !S_ISREG(m_stat.st_mode)) {
            ::close(m_fd);
            m_fd = -1;
            throw NabrixError(m_cannotRead); // a FIFO, a device or a folder is no ban file
        }
    }
    ~PieceFile() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    PieceFile(const PieceFile&) = delete;
    PieceFile& operator=(const PieceFile&) = delete;

    bool exists() const { return m_fd >= 0; }
    qint64 size() const { return m_fd >= 0 ? qint64(m_stat.st_size) : 0; }

    // Reads up to `want` bytes at `offset`; fewer only at the end of the file.
    qsizetype ReadAt(qint64 offset, char* into, qsizetype want) const {
        return ReadFully(m_fd, into, want, offset, m_cannotRead);
    }

    // Throws when the file was written in place since it was opened: the notes of the first pass would be wrong.
    void CheckUnchanged() const {
        struct stat now {};
        if (::fstat(m_fd, &now) != 0 || now.st_size != m_stat.st_size || now.st_mtim.tv_sec != m_stat.st_mtim.tv_sec ||
            now.st_mtim.tv_nsec != m_stat.st_mtim.tv_nsec) {
            throw NabrixError(m_cannotRead + QStringLiteral(": it changed while it was read; run the command again"));
        }
    }

    const QString& cannotRead() const { return m_cannotRead; }

private:
    QString m_cannotRead;
    int m_fd = -1;
    struct stat m_stat {};
};

// Walks the bytes [from, to) of the file in pieces of whole lines; `lines` gets each piece, its file offset and
// whether a section head came before.
template <typename Lines>
void WalkPieces(const PieceFile& file, qint64 from, qint64 to, QByteArray& buffer, Lines&& lines) {
    qint64 offset = from; // of buffer[0]
    qsizetype held = 0;
    qint64 next = from;
    for (;;) {
        const qsizetype want = qsizetype(std::min<qint64>(buffer.size() - held, to - next));
        const qsizetype got = want > 0 ? file.ReadAt(next, buffer.data() + held, want) : 0;
        held += got;
        next += got;
        const bool atEnd = next >= to || got < want;
        qsizetype whole = held; // the lines up to the last line break are complete
        if (!atEnd) {
            while (whole > 0 && !IsBreak(buffer[whole - 1])) {
                --whole;
            }
            if (whole == 0) {
                buffer.resize(buffer.size() * 2); // a line longer than the piece
                continue;
            }
        }
        if (!lines(buffer.constData(), whole, offset)) {
            return;
        }
        if (atEnd) {
            return;
        }
        std::memmove(buffer.data(), buffer.constData() + whole, size_t(held - whole));
        held -= whole;
        offset += whole;
    }
}

} // namespace

bool IniFile::ReadInPieces(std::span<const QByteArray> sections, bool descending, int window,
                           const std::function<void(const PieceWindow&)>& visit) {
    // Whatever was parsed goes: the encoding is about to be this read's, and the next look reads again.
    Forget();

    const PieceFile file(m_path);
    m_utf8 = false;
    m_utf16 = false;
    if (!file.exists() || sections.empty()) {
        return true;
    }
    QByteArray buffer(qsizetype(std::min<qint64>(file.size(), PieceSize)) + 4, Qt::Uninitialized);
    const qsizetype start = file.ReadAt(0, buffer.data(), 3);
    const QByteArrayView head(buffer.constData(), start);
    if (head.startsWith(Utf16LeBom)) {
        return false; // its text is turned into UTF-8 as a whole
    }
    m_utf8 = head.startsWith(Utf8Bom);

    // The first pass: where each section asked for lies, marks along its lines in order, and the lines out of order.
    std::vector<QByteArray> folded;
    for (const QByteArray& name : sections) {
        folded.push_back(Folded(name));
    }
    std::vector<SectionPlan> plans(sections.size());
    std::vector<QByteArray> seen; // every section head so far: only the first section of a name counts
    SectionPlan* current = nullptr;
    qsizetype outOfOrderBytes = 0;
    bool tooDisordered = false;
    bool inSection = false;
    WalkPieces(file, m_utf8 ? Utf8Bom.size() : 0, file.size(), buffer, [&](const char* d, qsizetype size, qint64 at) {
        ScanLines(
            d, size, 0, inSection,
            [&](qsizetype nameStart, qsizetype nameEnd, qsizetype) {
                const QByteArray name = Folded(QByteArrayView(d + nameStart, nameEnd - nameStart));
                current = nullptr;
                if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
                    return;
                }
                seen.push_back(name);
                const auto asked = std::find(folded.begin(), folded.end(), name);
                if (asked != folded.end()) {
                    current = &plans[std::size_t(asked - folded.begin())];
                    current->found = true;
                }
            },
            [&](qsizetype keyStart, qsizetype equals, qsizetype lineEnd, int number) {
                if (current == nullptr || number < 0) {
                    return;
                }
                if (number > current->last) {
                    if (current->inOrder % MarkEvery == 0) {
                        current->marks.push_back({number, at + keyStart});
                    }
                    ++current->inOrder;
                    current->last = number;
                } else if (!current->outOfOrder.contains(number)) {
                    const QByteArrayView value = ReaderValue(TrimmedValue(d + equals + 1, d + lineEnd), m_utf8);
                    current->outOfOrder.emplace(number, value.toByteArray());
                    outOfOrderBytes += value.size() + 64;
                    tooDisordered = tooDisordered || outOfOrderBytes > MostOutOfOrderBytes;
                }
            },
            [&](qsizetype lineEnd) {
                if (current != nullptr) {
                    current->end = at + lineEnd;
                }
            });
        return !tooDisordered;
    });
    if (tooDisordered) {
        return false;
    }
    file.CheckUnchanged();

    // The windows: runs of about `window` numbers of the first section in order, with its numbers out of order
    // among them; the first window reaches down to 0 and the last one up to every number there is.
    const SectionPlan& first = plans.front();
    if (first.inOrder == 0) {
        return true;
    }
    const std::uint32_t marksPerWindow = std::max<std::uint32_t>(1, std::uint32_t(window) / MarkEvery);
    std::vector<std::pair<std::int64_t, std::int64_t>> bounds; // [from, to) of numbers
    for (std::size_t m = 0; m < first.marks.size(); m += marksPerWindow) {
        const std::int64_t from = m == 0 ? 0 : first.marks[m].number;
        const std::size_t nextMark = m + marksPerWindow;
        const std::int64_t to =
            nextMark < first.marks.size() ? first.marks[nextMark].number : std::int64_t(first.last) + 1;
        bounds.emplace_back(from, to);
    }
    if (descending) {
        std::reverse(bounds.begin(), bounds.end());
    }

    PieceWindow piece;
    piece.values.resize(sections.size());
    struct Found {
        int number;
        qsizetype offset; // into the section's held values; -1 for a line out of order
        qsizetype length;
        const QByteArray* outOfOrder;
    };
    std::vector<std::string> held(sections.size()); // each section's values of the window, one after another
    std::vector<std::vector<Found>> found(sections.size());
    QByteArray rangeBuffer(PieceSize + 1, Qt::Uninitialized);
    const QString changed = file.cannotRead() + QStringLiteral(": it changed while it was read; run the command again");
    for (const auto& [from, to] : bounds) {
        for (std::size_t s = 0; s < sections.size(); ++s) {
            const SectionPlan& plan = plans[s];
            std::string& values = held[s];
            std::vector<Found>& lines = found[s];
            values.clear();
            lines.clear();
            if (!plan.found || plan.inOrder == 0) {
                continue;
            }
            // From the last mark at or below `from` to the first mark at or above `to`: the lines in order between
            // them hold every number of the window that is in order.
            const auto upper = std::upper_bound(plan.marks.begin(), plan.marks.end(), from,
                                                [](std::int64_t n, const Mark& mark) { return n < mark.number; });
            const Mark& begin = upper == plan.marks.begin() ? plan.marks.front() : *(upper - 1);
            const auto stop = std::lower_bound(plan.marks.begin(), plan.marks.end(), to,
                                               [](const Mark& mark, std::int64_t n) { return mark.number < n; });
            const qint64 end = stop == plan.marks.end() ? plan.end : stop->offset;
            int last = -1;
            bool past = false;
            bool inRange = true;
            WalkPieces(file, begin.offset, end, rangeBuffer, [&](const char* d, qsizetype size, qint64) {
                ScanLines(
                    d, size, 0, inRange, [&](qsizetype, qsizetype, qsizetype) { past = true; },
                    [&](qsizetype, qsizetype equals, qsizetype lineEnd, int number) {
                        if (past || number < 0) {
                            return;
                        }
                        if (last < 0 && number != begin.number) {
                            throw NabrixError(changed); // the mark no longer starts its line
                        }
                        if (number <= last) {
                            return; // out of order: kept by the first pass
                        }
                        last = number;
                        if (number >= from && number < to) {
                            const QByteArrayView value = ReaderValue(TrimmedValue(d + equals + 1, d + lineEnd), m_utf8);
                            lines.push_back({number, qsizetype(values.size()), value.size(), nullptr});
                            values.append(value.data(), std::size_t(value.size()));
                        }
                    },
                    [](qsizetype) {});
                return !past;
            });
            // A number out of order counts only where no line in order holds it: that line came first.
            const auto outFrom = plan.outOfOrder.lower_bound(int(std::min<std::int64_t>(from, INT_MAX)));
            const auto outTo = plan.outOfOrder.lower_bound(int(std::min<std::int64_t>(to, INT_MAX)));
            if (outFrom != outTo) {
                std::vector<Found> merged;
                merged.reserve(lines.size());
                auto inOrder = lines.begin();
                for (auto out = outFrom; out != outTo; ++out) {
                    while (inOrder != lines.end() && inOrder->number < out->first) {
                        merged.push_back(*inOrder++);
                    }
                    if (inOrder == lines.end() || inOrder->number != out->first) {
                        merged.push_back({out->first, -1, out->second.size(), &out->second});
                    }
                }
                merged.insert(merged.end(), inOrder, lines.end());
                lines.swap(merged);
            }
        }
        // The window's records are the first section's numbers; every other section's values are matched to them.
        const std::vector<Found>& keys = found.front();
        piece.numbers.resize(keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i) {
            piece.numbers[descending ? keys.size() - 1 - i : i] = keys[i].number;
        }
        for (std::size_t s = 0; s < sections.size(); ++s) {
            std::vector<std::optional<QByteArrayView>>& column = piece.values[s];
            column.assign(keys.size(), std::nullopt);
            const std::vector<Found>& lines = found[s];
            auto line = lines.begin();
            for (std::size_t i = 0; i < keys.size(); ++i) {
                while (line != lines.end() && line->number < keys[i].number) {
                    ++line;
                }
                if (line != lines.end() && line->number == keys[i].number) {
                    const char* bytes =
                        line->outOfOrder != nullptr ? line->outOfOrder->constData() : held[s].data() + line->offset;
                    column[descending ? keys.size() - 1 - i : i] = QByteArrayView(bytes, line->length);
                }
            }
        }
        // A file rewritten where it lies (not replaced, as this program writes) may have moved every line.
        file.CheckUnchanged();
        if (!piece.numbers.empty()) {
            visit(piece);
        }
    }
    file.CheckUnchanged();
    return true;
}
