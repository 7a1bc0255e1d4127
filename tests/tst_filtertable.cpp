#include "data/filtertable.h"

#include <QTest>

#include <random>
#include <unordered_map>
#include <vector>

namespace {

struct Op {
    enum Kind { Insert, Erase, Reserve } kind;
    quint64 key;
    qint64 value; // what Insert stores, or how many Reserve makes room for
};
using Script = std::vector<Op>;

// A filter's key as the server files make them: the address compared, then its mask.
quint64 FilterKey(quint32 address, quint32 mask = 0xFFFFFFFFu) {
    return (quint64(address) << 32) | mask;
}

// The addresses 10.0.0.0 on, one host each: neighbouring keys, as a ban list holds them.
std::vector<quint64> Hosts(int count, int from = 0) {
    std::vector<quint64> keys;
    for (int i = from; i < from + count; ++i) {
        keys.push_back(FilterKey(0x0A000000u + quint32(i)));
    }
    return keys;
}

// Keys spread at random (the same each run), which meet on each other's probe paths far more often than neighbours.
std::vector<quint64> Scattered(int count, quint64 seed = 1) {
    std::mt19937_64 random(seed);
    std::vector<quint64> keys;
    for (int i = 0; i < count; ++i) {
        keys.push_back(random());
    }
    return keys;
}

void InsertAll(Script& script, const std::vector<quint64>& keys, qint64 firstValue = 0) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        script.push_back({Op::Insert, keys[i], firstValue + qint64(i)});
    }
}

void EraseEvery(Script& script, const std::vector<quint64>& keys, std::size_t step, std::size_t from = 0) {
    for (std::size_t i = from; i < keys.size(); i += step) {
        script.push_back({Op::Erase, keys[i], 0});
    }
}

} // namespace

Q_DECLARE_METATYPE(Script)

class TestFilterTable final : public QObject {
    Q_OBJECT

private slots:
    void actsAsAMapOfKeysToNumbers_data();
    void actsAsAMapOfKeysToNumbers();
};

void TestFilterTable::actsAsAMapOfKeysToNumbers_data() {
    QTest::addColumn<Script>("script");

    Script growing;
    InsertAll(growing, Hosts(5000));
    InsertAll(growing, Hosts(5000), 7); // each a second time: refused, the first number kept
    QTest::newRow("grows past many rehashes; a key held is not added again") << growing;

    // Keys held behind a removed slot on their probe path must still be found, not added a second time beside it.
    Script afterRemoved;
    InsertAll(afterRemoved, Hosts(30));
    EraseEvery(afterRemoved, Hosts(30), 2);
    InsertAll(afterRemoved, Hosts(30), 100);
    QTest::newRow("insert after a removed slot, small table") << afterRemoved;

    for (const int count : {30, 1000, 20000}) {
        Script scattered;
        InsertAll(scattered, Scattered(count));
        EraseEvery(scattered, Scattered(count), 2);
        InsertAll(scattered, Scattered(count), 1);
        EraseEvery(scattered, Scattered(count), 3, 1);
        InsertAll(scattered, Scattered(count + count / 2), 2);
        EraseEvery(scattered, Scattered(count + count / 2), 4, 3);
        QTest::addRow("insert after removed slots, %d scattered keys", count) << scattered;
    }

    Script afterRemovedLarge;
    InsertAll(afterRemovedLarge, Hosts(3000));
    EraseEvery(afterRemovedLarge, Hosts(3000), 3, 1);
    InsertAll(afterRemovedLarge, Hosts(4000), 10000);
    EraseEvery(afterRemovedLarge, Hosts(4000), 5);
    InsertAll(afterRemovedLarge, Hosts(4000), 20000);
    QTest::newRow("insert after removed slots, large table") << afterRemovedLarge;

    // Every key added and taken away again leaves only removed slots behind: the table must still end its searches.
    Script churn;
    for (int round = 0; round < 200; ++round) {
        const std::vector<quint64> keys = Hosts(50, round * 50);
        InsertAll(churn, keys);
        EraseEvery(churn, keys, 1);
    }
    InsertAll(churn, Hosts(10, 100000));
    QTest::newRow("removed slots only, round after round") << churn;

    Script reserved{{Op::Reserve, 0, 10000}};
    InsertAll(reserved, Hosts(10000));
    EraseEvery(reserved, Hosts(10000), 7);
    reserved.push_back({Op::Reserve, 0, 20000});
    InsertAll(reserved, Hosts(12000), 3);
    QTest::newRow("room reserved before and between the inserts") << reserved;

    // Subnets of one address: keys that differ only in the mask's low bits; the extremes of key and number.
    Script masks;
    for (int width = 0; width <= 32; ++width) {
        const quint32 mask = width == 0 ? 0 : quint32(0xFFFFFFFFull << (32 - width));
        masks.push_back({Op::Insert, FilterKey(0xC0A80000u & mask, mask), width});
    }
    masks.push_back({Op::Insert, 0, 0});
    masks.push_back({Op::Insert, ~quint64{0}, qint64(0xFFFFFFFDu)});
    masks.push_back({Op::Erase, FilterKey(0xC0A80000u, 0xFFFF0000u), 0});
    masks.push_back({Op::Erase, FilterKey(0x01020304u), 0}); // never held
    masks.push_back({Op::Insert, FilterKey(0xC0A80000u, 0xFFFF0000u), 99});
    QTest::newRow("masks of one address, extreme keys and numbers") << masks;

    QTest::newRow("nothing held") << Script{{Op::Erase, 5, 0}};
}

void TestFilterTable::actsAsAMapOfKeysToNumbers() {
    QFETCH(Script, script);
    FilterTable table;
    std::unordered_map<quint64, qint64> model;
    std::vector<quint64> touched;
    for (std::size_t step = 0; step < script.size(); ++step) {
        const Op& op = script[step];
        switch (op.kind) {
        case Op::Insert: {
            table.Prefetch(op.key);
            const bool added = model.emplace(op.key, op.value).second;
            QVERIFY2(table.Insert(op.key, op.value) == added, qPrintable(QStringLiteral("step %1").arg(step)));
            touched.push_back(op.key);
            break;
        }
        case Op::Erase:
            model.erase(op.key);
            table.Erase(op.key);
            touched.push_back(op.key);
            break;
        case Op::Reserve:
            table.Reserve(op.value);
            break;
        }
        QCOMPARE(table.size(), qsizetype(model.size()));
        const auto held = model.find(op.key);
        QCOMPARE(table.Find(op.key), held == model.end() ? qint64(-1) : held->second);
    }
    touched.push_back(FilterKey(0x7F000001u)); // never held
    for (const quint64 key : touched) {
        const auto held = model.find(key);
        QCOMPARE(table.Find(key), held == model.end() ? qint64(-1) : held->second);
    }
}

QTEST_GUILESS_MAIN(TestFilterTable)
#include "tst_filtertable.moc"
