#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringDecoder>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

// An INI file read the way the Windows profile functions read it, parsed once and kept in memory.
//
// Section and key names are ASCII byte texts compared without regard to letter case. Values are text:
// Windows-1251 in the file, or UTF-8 or UTF-16 LE when the file starts with that byte order mark.
//
// Reads never touch the disk: RefreshIfChanged() looks at the file once per command and parses it again
// only when it changed. Every write first refreshes, then replaces the whole file atomically and durably,
// keeping every byte it does not change.
class IniFile final {
public:
    static constexpr int MaxValueLength = 2047;

    // What a parse keeps between writes.
    enum class Keep {
        WholeFile,
        // Only the values of keys that are plain decimal numbers, a fraction of the file: what a window holding a
        // large ban file for hours needs. Reads see no other key. A write reads the whole file again first and
        // lets it go once written.
        NumberedValues,
    };

    // Whether the file is read on binding or only at the first refresh (a file read in pieces is never parsed).
    enum class FirstRead { Now, Later };
    explicit IniFile(QString path, Keep keep = Keep::WholeFile, FirstRead first = FirstRead::Now);

    const QString& path() const { return m_path; }
    // Values are UTF-8 text: the file starts with a UTF-8 or a UTF-16 LE byte order mark.
    bool IsUtf8() const { return m_utf8; }
    // The file is UTF-16 LE with its byte order mark; writes keep it so.
    bool IsUtf16() const { return m_utf16; }
    // Text of the parsed form (RawText, UTF-8 for a UTF-16 file) in the file's own encoding, without a mark.
    QByteArray ToFileEncoding(QByteArrayView text) const;

    // Re-reads the file when its size, modification time or inode changed. Returns true when it did.
    bool RefreshIfChanged();
    // RefreshIfChanged, and the whole file read when only its numbered values are held: where a write starts.
    void RefreshWhole();
    // True when the file on disk is not the one parsed (it changed, appeared or went away).
    bool ChangedOnDisk() const;
    // Throws NabrixError when ChangedOnDisk(): a change prepared from the parsed copy must not overwrite what another
    // program (one that ignores the folder lock) wrote since.
    void CheckUnchangedOnDisk() const;
    // Takes over the parse of the same file made by another IniFile (on another thread, say), as if this one had
    // read it. `fresh` is left holding this one's old copy, matching no file, so the caller chooses where that
    // memory is let go of (freeing a large copy takes time a window would rather not spend).
    void TakeParse(IniFile& fresh);
    // Counts the parses so far; a reader can keep derived data until it changes.
    quint64 Generation() const { return m_generation; }

    bool HasSection(QByteArrayView section) const;
    bool HasKey(QByteArrayView section, QByteArrayView key) const;
    std::optional<QString> Value(QByteArrayView section, QByteArrayView key) const;
    QString ReadString(QByteArrayView section, QByteArrayView key, const QString& defaultValue) const;
    int ReadInteger(QByteArrayView section, QByteArrayView key, int defaultValue) const;
    bool ReadBool(QByteArrayView section, QByteArrayView key, bool defaultValue) const;

    // Fast forms for sections keyed by record number.
    int FindSection(QByteArrayView section) const; // -1 when absent
    std::optional<QString> Value(int section, int number) const;
    int ReadInteger(int section, int number, int defaultValue) const;
    // The value's bytes as stored, quotes removed and cut to what a reader sees; nullopt when absent.
    std::optional<QByteArray> RawText(int section, int number) const;
    // RawText's bytes of a RawView.
    QByteArray ReaderBytes(QByteArrayView raw) const;
    // The same bytes without a copy (a UTF-8 value is not cut), valid until the file is parsed or written again.
    std::optional<QByteArrayView> RawView(int section, int number) const;
    // RawView of each of `numbers`, into `out` of the same size: reading a large file section by section this way
    // is far faster than record by record.
    void RawViews(int section, std::span<const int> numbers, std::span<std::optional<QByteArrayView>> out) const;
    // Adds the text a raw value (RawView) decodes to, as UTF-8, to `out`: Value(...).toUtf8() without the detour.
    void AppendUtf8(QByteArrayView raw, std::string& out) const;
    // The non-negative numbers that are keys of the section, written in plain decimal, in rising order.
    std::vector<int> NumberKeys(int section) const;

    // A window of records read in pieces: the plain numbers of the first section asked for that fall in it, in the
    // order asked, and each section's raw value (RawView's bytes) of each of them, valid during the visit only.
    struct PieceWindow {
        std::vector<int> numbers;
        std::vector<std::vector<std::optional<QByteArrayView>>> values; // [section][i]
    };
    // Reads the plain-numbered values of `sections` without ever holding the file or its values: one pass notes
    // where in each section the numbers lie, then windows of about `window` numbers of sections[0] are read with
    // their values, highest first or lowest first. Lets go of any parse; sets the encoding, so AppendUtf8 decodes
    // the values. Returns false, having visited nothing, where only a whole read will do: a UTF-16 file (decoded as
    // a whole), or numbers so far out of line order that noting them would hold much of the file. Throws
    // NabrixError when the file cannot be read or changes in place meanwhile.
    bool ReadInPieces(std::span<const QByteArray> sections, bool descending, int window,
                      const std::function<void(const PieceWindow&)>& visit);

    // One atomic change of several values: all reach the file together or none does.
    class Batch final {
    public:
        void WriteString(QByteArrayView section, QByteArrayView key, const QString& value);
        void WriteInteger(QByteArrayView section, QByteArrayView key, int value);
        void WriteBool(QByteArrayView section, QByteArrayView key, bool value);
        void EraseKey(QByteArrayView section, QByteArrayView key);
        bool isEmpty() const { return m_ops.empty(); }
        // Room for `operations` values of `bytes` bytes in all (a character of plain ASCII text takes one), for a
        // batch whose size is known.
        void Reserve(std::size_t operations, qsizetype bytes);
        // The bytes the batch holds a text in.
        static qsizetype TextBytes(QStringView text);

    private:
        friend class IniFile;
        // Values live in one shared text and named keys in one list, so a batch of millions of values (an import)
        // does not allocate for each. Plain ASCII, nearly every value, takes a byte a character and is written as it
        // is; any other text keeps its UTF-16 form, so the writer encodes exactly the text it was given.
        struct Op {
            std::uint32_t section; // index into m_sections
            std::int32_t key;      // the key when it is a plain number, else -1 - its index in m_keys
            std::uint32_t valueAt; // the value's bytes in m_text
            std::uint32_t value;   // its length in characters, with Wide for UTF-16 text; Erase erases
        };
        static constexpr std::uint32_t Erase = 0xFFFFFFFFu;
        static constexpr std::uint32_t Wide = 0x80000000u;
        static constexpr std::uint32_t LengthMask = 0x7FFFFFFFu;
        // Checks the names, then appends an operation whose value is `bytes` bytes written by `fill`.
        template <typename Fill>
        void Add(QByteArrayView section, QByteArrayView key, std::uint32_t value, qsizetype bytes, Fill fill);
        void WriteAscii(QByteArrayView section, QByteArrayView key, QByteArrayView ascii);
        std::vector<QByteArray> m_sections; // each section once, as first named
        std::vector<QByteArray> m_keys;
        std::vector<Op> m_ops;
        QByteArray m_text;
        std::size_t m_nextSection = 0; // records name their sections in turn: the likely next one is tried first
    };

    class Rendered;

    // Each of these refreshes first and writes the file before it returns; on failure the file and the
    // parsed copy stay as they were and NabrixError is thrown.
    void Apply(const Batch& batch);
    void Apply(Batch&& batch); // the same, letting go of the batch's memory once it is rendered
    // Apply in two steps, for a caller that writes another file in between: Prepare refreshes and renders, so every
    // refusal of a value comes before anything is written; Write writes the result and updates the parsed copy. No
    // refresh may come between them.
    Rendered Prepare(Batch&& batch);
    void Write(Rendered&& rendered);
    // Write for a caller that reads nothing more of the file (a command-line run about to end): the parsed copy is let
    // go of rather than brought up to date, which after a large append costs a good part of the write. Until
    // RefreshIfChanged() reads the file again the copy is empty and matches no file, so no write is made from it.
    void WriteAndLetGo(Rendered&& rendered);
    void WriteString(QByteArrayView section, QByteArrayView key, const QString& value);
    void WriteInteger(QByteArrayView section, QByteArrayView key, int value);
    void WriteBool(QByteArrayView section, QByteArrayView key, bool value);
    void EraseKey(QByteArrayView section, QByteArrayView key);

    // Encodes a value for this file, or throws NabrixError naming the characters it cannot hold.
    QByteArray Encode(QStringView text) const;
    // The bytes a write stores for the value: line breaks become blanks; throws NabrixError when the value is
    // longer than MaxValueLength or holds a character the file cannot.
    QByteArray EncodeValue(QStringView text) const;
    // Throws NabrixError("Unable to write to <path>") when the file exists and may not be written.
    void CheckWritable() const;
    // A canonical description of the parsed copy, for tests that compare an updated copy with a fresh parse.
    QByteArray DescribeParse() const;

    // Parses INI text as the Windows profile functions do (exposed for tests and benchmarks), keeping what the
    // file was made to keep.
    void Parse(QByteArray data);

private:
    // A key line, kept as where its key starts: the key's end and the value are found again in the line when
    // needed, which holds the index to four bytes a line (a file of a million bans has over twenty million lines).
    struct Entry {
        std::uint32_t keyOffset;
    };
    struct Line {
        qsizetype keyOffset;
        qsizetype keyLength;
        qsizetype valueOffset;
        qsizetype valueLength; // trimmed, quotes still in place
        qsizetype lineEnd;     // before the line break
    };
    struct Section {
        std::uint32_t nameOffset = 0;
        std::uint32_t nameLength = 0;
        std::uint32_t headEnd = 0;           // end of the head line, before its line break
        std::uint32_t insertAt = 0;          // end of the last non-blank line of the section, before its line break
        std::vector<Entry> entries;          // in file order
        std::vector<std::uint32_t> byNumber; // entry index + 1 for plain decimal keys, when dense
        std::vector<std::uint32_t> hash;     // open addressing, entry index + 1
    };
    struct Signature {
        bool exists = false;
        qint64 size = 0;
        qint64 mtimeNs = 0;
        quint64 inode = 0;
        quint64 device = 0;
        bool operator==(const Signature&) const = default;
    };

    // The values of a section's plain-numbered keys when only those are kept: the values in line order, packed
    // one after another in m_values, and which number names which value.
    struct NumberedSection {
        static constexpr std::uint8_t LongLength = 255; // the length is in longLengths
        static constexpr std::uint32_t GroupSize = 32;
        std::vector<std::uint8_t> lengths;                                // of each value
        std::vector<std::pair<std::uint32_t, std::uint32_t>> longLengths; // value index and length, rising
        std::vector<std::uint32_t> groupAt; // where each group of GroupSize values starts in m_values
        struct Run {
            int first;           // numbers first...first + count - 1
            std::uint32_t count; //
            std::uint32_t value; // hold the values from this index on
        };
        std::vector<Run> runs; // rising and disjoint; each number the value of its first line
    };

    static Signature Stat(const QString& path);
    void Parse(QByteArray data, bool whole);
    // Parses bytes already in the parsed form (UTF-16 files turned into UTF-8).
    void Index(QByteArray data);
    // The same, keeping only the numbered values.
    void IndexValues(const QByteArray& data);
    // IndexValues a piece of whole lines at a time, so a file need not be held whole to be read.
    struct ValueScan {
        bool inSection = false;
        bool inOrder = true;    // the current section's numbers so far rise line by line
        int last = 0;           // and the last of them
        char* values = nullptr; // m_values' bytes, `used` of them filled
        qsizetype used = 0;
    };
    void StartValues(bool utf8, qsizetype bytes, ValueScan& scan);
    void AddValueLines(const char* d, qsizetype size, qsizetype pos, ValueScan& scan);
    void FinishSectionValues(ValueScan& scan);
    void FinishValues(ValueScan& scan);
    // Reads the values of the open file `fd` of `size` bytes.
    void ReadValues(int fd, qsizetype size, const QString& cannotRead);
    // Turns a whole parse into the numbered values alone.
    void KeepValuesOnly();
    std::optional<QByteArrayView> NumberedValue(const NumberedSection& section, int number) const;
    void NumberedViews(const NumberedSection& section, std::span<const int> numbers,
                       std::span<std::optional<QByteArrayView>> out) const;
    // The raw value of a key from either kind of parse.
    std::optional<QByteArrayView> RawOf(QByteArrayView section, QByteArrayView key) const;
    QByteArrayView NumberedValueAt(const NumberedSection& section, std::uint32_t index) const;
    int SectionCount() const;
    // Lets go of the parse; its signature matches no file, so the next look reads again and no write is made from it.
    void Forget();
    void LoadFromDisk(const Signature& signature, bool whole);
    void BuildIndex(Section& section) const;
    // The same with each entry's plain key number, or -1, already read.
    void BuildIndex(Section& section, const std::vector<int>& keyNumbers) const;
    Line LineOf(const Entry& entry) const;
    QByteArrayView KeyOf(const Entry& entry) const;
    bool KeyNumber(const Entry& entry, int& number) const; // PlainNumber(KeyOf(entry)) in one pass
    QByteArrayView ValueOf(const Entry& entry) const;      // LineOf's value alone, found in one pass
    const Section* SectionOf(QByteArrayView name) const;
    const Entry* Find(const Section& section, QByteArrayView key) const;
    const Entry* Find(const Section& section, int number) const;
    const Entry* FindHashed(const Section& section, QByteArrayView key) const;
    // The hash slot that holds the key's entry, or the empty slot where it would go.
    std::uint32_t SlotOf(const Section& section, QByteArrayView key) const;
    QByteArrayView RawValue(const Entry& entry) const; // quotes removed, at most MaxValueLength bytes
    QString Decode(QByteArrayView bytes) const;
    struct Splice {
        enum Kind { Replace, Insert, Erase };
        qsizetype pos = 0;
        qsizetype remove = 0;
        QByteArray insert;      // emptied once rendered
        qsizetype inserted = 0; // the length `insert` had
        Kind kind = Replace;
        int section = -1;
        int entry = -1;           // the entry erased
        std::vector<Entry> lines; // an insert's new lines, their keys' offsets within `insert`
        // An appended insert's keys, as runs of numbers (first, count), so they need not be read again.
        std::vector<std::pair<int, int>> runs;
    };
    struct Plan {
        std::vector<Splice> splices; // sorted by position; every new line of a section is one insert
        std::vector<std::pair<QByteArray, QByteArray>> newSections; // name and lines, added at the end
        bool addsSections = false;
        QByteArray lineBreak;
    };

public:
    // A batch rendered against the parsed copy and not yet written.
    class Rendered final {
    private:
        friend class IniFile;
        Plan m_plan;
        QByteArray m_bytes;       // the new file, unless it is streamed
        bool m_streamed = false;  // written from the parsed copy and the plan as it goes to disk
        quint64 m_generation = 0; // of the parse it was rendered against
    };

    // Values of numbered keys, section by section, each line made in its final form as it is added: the way to append
    // many records, which a Batch would hold as millions of separate changes to sort out again. It writes what a Batch
    // of the same values in the same order writes (a key already in the file gets its new value in its own line), and
    // is made for the parsed copy as it is now (StartAppend): no refresh may come before it is prepared.
    class Appendix final {
    public:
        // Starts the lines of a section. Each section is named once; new ones are added to the file in this order.
        void Section(QByteArrayView name);
        // The current section's values, in rising key order.
        void Add(int number, QStringView text);
        // `count` values of the same text for the keys from `first` on: the same lines as Add for each, the text
        // encoded once.
        void AddSame(int first, qsizetype count, QStringView text);
        void AddInteger(int number, int value);
        // `count` values for the keys from `first` on, one each: the same lines as AddInteger for each, made at once.
        void AddIntegers(int first, const int* values, qsizetype count);
        void AddIntegers(int first, const std::int16_t* values, qsizetype count);

    private:
        friend class IniFile;
        explicit Appendix(const IniFile& file);
        struct Part {
            int section = -1; // in the file; -1 for a new section
            QByteArray name;
            QByteArray bytes;                      // the new lines, when kept apart
            qsizetype directAt = -1;               // or where they start in the new file's bytes
            qsizetype length = 0;                  // and how long they are there
            std::vector<Entry> lines;              // their keys' offsets from their start
            std::vector<std::pair<int, int>> runs; // their keys
            bool breakFirst = false;               // the section ends a file without a final line break
            bool any = false;
            int last = 0;                                           // the last key added
            qint64 absentFrom = std::numeric_limits<qint64>::max(); // no key from this number on is in the file
        };
        // One line of the current section: the value's bytes as the file holds them.
        void Put(int number, QByteArrayView encoded);
        template <typename Number>
        void PutIntegers(int first, const Number* values, qsizetype count);
        void Close(); // the current section's lines are complete
        // Room for `length` bytes at `at` in `buffer`.
        static char* Room(QByteArray& buffer, qsizetype at, qsizetype length);
        // While sections come in the file's order and add keys only, the new file is made as they come: the file's
        // bytes up to each section's end, then its new lines. Otherwise the lines are kept apart and put together at
        // the end.
        void CopyFile(qsizetype upTo);
        void Demote();
        const IniFile* m_file;
        quint64 m_generation;
        QByteArray m_lineBreak;
        std::vector<Part> m_parts;
        std::vector<Splice> m_replaced; // keys the file holds already
        QByteArray m_scratch;           // the current section's lines, `m_used` bytes of it
        qsizetype m_used = 0;
        std::vector<Entry> m_lines; // and where their keys start
        std::vector<std::pair<int, int>> m_runs;
        bool m_direct = true;
        QByteArray m_result; // the new file's bytes, `m_resultUsed` of it made, the file's copied up to `m_copied`
        qsizetype m_resultUsed = 0;
        qsizetype m_copied = 0;
    };

    Appendix StartAppend() const;
    // Prepare and Write as for a batch.
    Rendered Prepare(Appendix&& appendix);

private:
    // The line break new lines get: a file with bare line feeds keeps them.
    QByteArray LineBreak() const;
    // True when new lines of the section go at the end of a file without a final line break: each gets one before it.
    bool NeedsBreakBefore(const Section& section) const;
    // The splice that gives an entry's line a new value.
    Splice ReplaceValue(int section, const Entry& entry, QByteArrayView encoded, bool quote) const;
    // Turns the batch into splices of the parsed copy; throws NabrixError for a value the file cannot hold.
    void Render(const Batch& batch, Plan& plan) const;
    // Prepare of either form of a batch; a batch given as `spent` is let go of once it is rendered.
    Rendered Prepare(const Batch& batch, Batch* spent);
    // The new bytes: the parsed copy with the plan's splices made, in one buffer of the exact size.
    QByteArray Assemble(Plan& plan) const;
    static void AppendNewSections(QByteArray& result, Plan& plan);
    // Hands the plan's new sections to `put` a piece at a time; `last` is the last byte before them, if any.
    template <typename Put>
    static void PutNewSections(Plan& plan, std::optional<char> last, Put&& put);
    // A file that keeps only its values is not held whole beside its new bytes: a write streams them to disk.
    bool StreamsWrites() const { return m_keep == Keep::NumberedValues && !m_utf16; }
    // Commit of a streamed write; the values are then read back from what was written.
    void CommitStreamed(Plan& plan);
    // Write, and WriteAndLetGo unless `keepParse`.
    void Write(Rendered&& rendered, bool keepParse);
    // Writes the rendered bytes and brings the parsed copy up to date, or lets it go.
    void Commit(QByteArray bytes, const Plan& plan, bool keepParse);
    // Brings the parsed copy up to date with the written bytes without parsing them again.
    void ApplyPlan(QByteArray data, const Plan& plan);
    bool AddToIndex(Section& section, std::uint32_t entryIndex) const;
    // The same for the entries from `first` on, whose keys are the numbers of `runs`.
    bool AddToIndex(Section& section, std::uint32_t first, const std::vector<std::pair<int, int>>& runs) const;

    QString m_path;
    Keep m_keep;
    bool m_valuesOnly = false; // with Keep::NumberedValues, except between the whole file's read and its write
    QByteArray m_data;
    std::vector<Section> m_sections;
    QByteArray m_values; // the numbered values, when only they are kept
    std::vector<NumberedSection> m_numbered;
    QHash<QByteArray, int> m_sectionIndex; // folded name -> first section
    Signature m_signature;
    bool m_utf8 = false;
    bool m_utf16 = false;
    quint64 m_generation = 0;
    mutable QStringDecoder m_decoder;
};

// The old RTL's integer conversion: blanks, sign, decimal or $/x/0x hexadecimal; nullopt when it fails.
std::optional<int> ParseRtlIntegerInFull(QByteArrayView text);
inline std::optional<int> ParseRtlInteger(QByteArrayView text) {
    // Most stored numbers are a few plain digits, read here at once: this runs for every field of every record.
    const qsizetype n = text.size();
    if (n > 0 && n <= 9) {
        int value = 0;
        for (const char c : text) {
            if (c < '0' || c > '9') {
                return ParseRtlIntegerInFull(text);
            }
            value = value * 10 + (c - '0');
        }
        return value;
    }
    return ParseRtlIntegerInFull(text);
}
