// Special-use airspace: product 13 records into the five tables, the field list and the
// activation times, and the malformed records that change nothing.
#include "fisb/sua.h"
#include "fisbreceiver.h"
#include "fisbtexts.h"
#include "simmessages.h"

#include <QtTest>

#include <cstring>
#include <memory>

using sim::Bytes;

namespace {

// A text record product: format and version, one record, a location, a reference, the record
// length (text bytes + 5 unless given), three more header bytes, the text in DLAC.
Bytes SuaProduct(const std::string& text, uint8_t formatVersion = 0x22, int recordLength = -1,
                 int extra = 0) {
    const Bytes dlac = sim::encodeDLAC(text, false);
    // The 5 counts the two length bytes and the three bytes after them, so the length runs from
    // p[6] to the end of the text. A recordLength of 0 or more replaces it, and the extra bytes
    // are never counted.
    const int length = recordLength >= 0 ? recordLength : int(dlac.size()) + 5;
    Bytes p{formatVersion,   0x10, 0x4C, 0x20, 0x43, 0x00, uint8_t(length >> 8),
            uint8_t(length), 0x00, 0x01, 0x00};
    return sim::concat({p, dlac, Bytes(size_t(extra), 0x41)});
}

// Null is tested first because a null QDateTime is also invalid. For a UTC time ISODate ends in Z,
// so the expected strings check the time zone as well.
QString Time(const QDateTime& t) {
    if (t.isNull())
        return "null";
    return t.isValid() ? t.toString(Qt::ISODate) : "invalid";
}

// Flattens the five tables into one list, one line per record. Tables come in the order L, M, P,
// R, W and std::map sorts the names within each, so the result does not depend on the order of
// decoding. A zero status is shown as "-".
QStringList Tables(CGDL90Base& gdl) {
    QStringList out;
    gdl.LockSUAAccess(&gdl.suaTableR);
    const std::pair<const char*, std::map<std::string, GDL90SUARecord>*> tables[] = {
        {"L", &gdl.suaTableL},
        {"M", &gdl.suaTableM},
        {"P", &gdl.suaTableP},
        {"R", &gdl.suaTableR},
        {"W", &gdl.suaTableW}};
    for (const auto& t : tables)
        for (const auto& e : *t.second)
            out << QString("%1|%2|%3|%4|%5")
                       .arg(t.first, QString::fromStdString(e.first),
                            e.second.status ? QString(QChar(e.second.status)) : QString("-"),
                            Time(e.second.start), Time(e.second.end));
    gdl.UnlockSUAAccess(&gdl.suaTableR);
    return out;
}

// Behind the first bar come 7, the status A, the type R, the name and the start and end as
// yyMMddHHmm: 1403151300 is 2014-03-15 13:00.
const std::string kText = "SUA ABC 1403151200|7|A|R|R-2501|1403151300|1403151500";

// Replaces the first match. from must occur in text, since replace throws std::out_of_range for
// npos. Bars in the pattern pin a whole field: "|R|" matches the type but not the start of
// "|R-2501|".
std::string With(std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
}

} // namespace

Q_DECLARE_METATYPE(Bytes)

class SuaTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs a test slot once per row of its _data slot; laterRecordOverwrites has none and
    // runs once.
    void records_data();
    void records();
    void laterRecordOverwrites();
    void textStaysInItsBounds_data();
    void textStaysInItsBounds();
};

// stored is the content of all five tables, so an empty list means that the product wrote nothing
// to them.
void SuaTest::records_data() {
    QTest::addColumn<Bytes>("product");
    QTest::addColumn<QStringList>("stored");
    const QString start = "2014-03-15T13:00:00Z", end = "2014-03-15T15:00:00Z";
    QTest::newRow("restricted area")
        << SuaProduct(kText) << QStringList{"R|R-2501|A|" + start + "|" + end};
    QTest::newRow("warning area") << SuaProduct(With(kText, "|R|", "|W|"))
                                  << QStringList{"W|R-2501|A|" + start + "|" + end};
    for (const char* type : {"L", "M", "P"})
        QTest::newRow(qPrintable(QString("type %1").arg(type)))
            << SuaProduct(With(kText, "|R|", std::string("|") + type + "|"))
            << QStringList{QString(type) + "|R-2501|A|" + start + "|" + end};
    QTest::newRow("type X is not stored") << SuaProduct(With(kText, "|R|", "|X|")) << QStringList{};
    QTest::newRow("start of 9 characters is null")
        << SuaProduct(With(kText, "|1403151300|", "|140315130|"))
        << QStringList{"R|R-2501|A|null|" + end};
    QTest::newRow("no end field") << SuaProduct(With(kText, "|1403151500", ""))
                                  << QStringList{"R|R-2501|A|" + start + "|null"};
    // An empty field keeps its place: the type is still read from the field behind it.
    QTest::newRow("empty status") << SuaProduct(With(kText, "|A|", "||"))
                                  << QStringList{"R|R-2501|-|" + start + "|" + end};
    QTest::newRow("fields after the end are not used")
        << SuaProduct(kText + "|X|Y|Z") << QStringList{"R|R-2501|A|" + start + "|" + end};
    // The last two characters are the minutes: X7 gives 0, while 7X in the next row gives 7.
    QTest::newRow("a group without a leading digit reads 0")
        << SuaProduct(With(kText, "|1403151500", "|14031515X7"))
        << QStringList{"R|R-2501|A|" + start + "|2014-03-15T15:00:00Z"};
    QTest::newRow("one leading digit")
        << SuaProduct(With(kText, "|1403151500", "|140315157X"))
        << QStringList{"R|R-2501|A|" + start + "|2014-03-15T15:07:00Z"};
    QTest::newRow("impossible date kept as it is")
        << SuaProduct(With(kText, "|1403151300|", "|1413151300|"))
        << QStringList{"R|R-2501|A|null|" + end};
    QTest::newRow("not SUA") << SuaProduct("NOTAM " + kText.substr(4)) << QStringList{};
    // substr(4) drops "SUA ", so the rest of the text is unchanged and the fourth character alone
    // makes the difference.
    QTest::newRow("SUA without its space") << SuaProduct("SUAX" + kText.substr(4)) << QStringList{};
    // The high half of the first byte is the format, 2 for text and 8 here; the low half is the
    // version, which the next row changes from 2 to 1.
    QTest::newRow("graphical records") << SuaProduct(kText, 0x82) << QStringList{};
    QTest::newRow("product version 1") << SuaProduct(kText, 0x21) << QStringList{};
    // A length of 5 covers the header bytes and leaves no text.
    QTest::newRow("record length 5") << SuaProduct(kText, 0x22, 5) << QStringList{};
    // The 6 claims one byte more than the product holds.
    QTest::newRow("record length past the product")
        << SuaProduct(kText, 0x22, int(sim::encodeDLAC(kText, false).size()) + 6) << QStringList{};
    QTest::newRow("record shorter than the product")
        << SuaProduct(kText, 0x22, -1, 20) << QStringList{"R|R-2501|A|" + start + "|" + end};
    // Seven bytes end between the two bytes of the record length.
    QTest::newRow("product of header only") << Bytes{0x22, 0x10, 0, 0, 0, 0, 0} << QStringList{};
    QTest::newRow("no space after position 4") << SuaProduct("SUA ABC|1|A|R|R-1") << QStringList{};
    QTest::newRow("no bar after the space") << SuaProduct("SUA ABC 1403151200") << QStringList{};
    // The text buffer holds 1199 characters and a NUL: the name is cut where the text is.
    QTest::newRow("text longer than its buffer is cut")
        << SuaProduct("SUA ABC 1|7|A|R|" + std::string(1500, 'N') + "|1403151300")
        << QStringList{"R|" + QString(1182, 'N') + "|A|null|null"};
}

// A new receiver for each row starts with empty tables, so no record carries over from the row
// before.
void SuaTest::records() {
    QFETCH(Bytes, product);
    QFETCH(QStringList, stored);
    FisbTestReceiver gdl;
    // Exactly the product's bytes: a read past its end is caught.
    auto data = std::make_unique<unsigned char[]>(product.size());
    std::memcpy(data.get(), product.data(), product.size());
    gdl.DecodeSUARecord(data.get(), int(product.size()));
    QCOMPARE(Tables(gdl), stored);
}

void SuaTest::laterRecordOverwrites() {
    FisbTestReceiver gdl;
    Bytes first = SuaProduct(kText);
    // The trailing bar leaves the end field empty, to show that the earlier end of 15:00 does not
    // survive.
    Bytes second = SuaProduct("SUA ABC 1403161200|7|I|R|R-2501|1403161300|");
    Bytes other = SuaProduct(With(kText, "R-2501", "R-2502"));
    gdl.DecodeSUARecord(first.data(), int(first.size()));
    gdl.DecodeSUARecord(other.data(), int(other.size()));
    gdl.DecodeSUARecord(second.data(), int(second.size()));
    // The name is the key: R-2501 is replaced as a whole and R-2502, decoded in between, is
    // untouched.
    QCOMPARE(Tables(gdl), (QStringList{"R|R-2501|I|2014-03-16T13:00:00Z|null",
                                       "R|R-2502|A|2014-03-15T13:00:00Z|2014-03-15T15:00:00Z"}));
}

void SuaTest::textStaysInItsBounds_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("parsed");
    QTest::newRow("SUA") << QByteArray("SUA") << false;
    QTest::newRow("SUA and space") << QByteArray("SUA ") << false;
    QTest::newRow("no space after 4") << QByteArray("SUA ABC") << false;
    QTest::newRow("space at the end") << QByteArray("SUA ABC ") << false;
    // A bar behind the space is enough for success, even with no fields after it; a time cut short
    // does not fail the parse either.
    QTest::newRow("bar at the end") << QByteArray("SUA ABC 1|") << true;
    QTest::newRow("time cut short") << QByteArray("SUA ABC 1|7|A|R|R-1|14031513") << true;
    QTest::newRow("whole") << QByteArray::fromStdString(kText) << true;
}

void SuaTest::textStaysInItsBounds() {
    QFETCH(QByteArray, text);
    QFETCH(bool, parsed);
    // The copy has no terminator. QByteArray keeps a NUL behind its data, which could hide a read
    // past the given length.
    auto chars = std::make_unique<char[]>(size_t(text.size()));
    std::memcpy(chars.get(), text.constData(), size_t(text.size()));
    fisb::SUAFields f;
    QCOMPARE(fisb::ParseSUAText(chars.get(), text.size(), &f), parsed);
}

// Runs without a GUI application, so no display is needed. The moc file is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(SuaTest)
#include "tst_sua.moc"
