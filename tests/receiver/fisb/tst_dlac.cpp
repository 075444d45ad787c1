// DLAC: the short-field decoder, the text decoder's TAB rules and limit, the classification of
// text products by keyword and station, and the delivery to the text handler.
#include "fisb/dlac.h"
#include "fisbreceiver.h"
#include "fisbtexts.h"

#include <QtTest>

#include <cstring>
#include <memory>

using sim::Bytes;

// The _data tables hold whole code sequences in columns of this type. QFETCH must name the same
// type as addColumn, or Qt Test aborts the run.
Q_DECLARE_METATYPE(std::vector<unsigned>)

namespace {

// Takes a by value, so the left operand is copied or moved and then extended: Repeat(1, 2) + {28,
// 5} gives {1, 1, 28, 5}. As + binds tighter than <<, a sum can stand in a table row without
// parentheses.
std::vector<unsigned> operator+(std::vector<unsigned> a, const std::vector<unsigned>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The parentheses matter: with braces, the vector would hold the two elements n and code instead
// of n copies of code.
std::vector<unsigned> Repeat(unsigned code, size_t n) {
    return std::vector<unsigned>(n, code);
}

// A rule one code at a time, for texts well below the limit: the text rule, or the short-field
// rule, where a TAB makes the next code a line feed and an end is written as a NUL.
QByteArray OneCodeAtATime(const std::vector<unsigned>& codes, bool shortField) {
    QByteArray out;
    bool tab = false;
    for (unsigned code : codes) {
        if (tab) {
            tab = false;
            // Under the text rule the argument is a count of spaces from 0 to 32, and 33 to 63
            // stand for one line feed. The short-field rule ignores the value.
            out += shortField || code >= 33 ? QByteArray("\n") : QByteArray(int(code), ' ');
        } else if (code == 0 || code == 27) {
            if (shortField)
                out += '\0';
            // Codes after the end are not looked at. Only the short-field form leaves a trace of
            // the end, one NUL that counts as output.
            break;
        } else if (code == 28) {
            tab = true;
        } else if (code == 30) {
            out += '\n';
        } else {
            // Codes 0, 27, 28 and 30 never reach the table, while 29 and 31 do and are looked up
            // like letters. The index must stay below 64, which six-bit codes ensure.
            out += char(kDLACCharacters[code]);
        }
    }
    // A TAB that is the last code has no argument and adds nothing.
    return out;
}

} // namespace

class DlacTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls each _data slot before the slot of the same name and then runs that slot once
    // per row. The pairing is by name, so both must be renamed together.
    void intoBuffer_data();
    void intoBuffer();
    void intoBufferStaysInItsBuffer();
    void text_data();
    void text();
    void everyPairAtEveryPlace();
    void classify_data();
    void classify();
    void delivery_data();
    void delivery();
    void noHandlerNoOutput();
};

void DlacTest::intoBuffer_data() {
    QTest::addColumn<Bytes>("input");
    QTest::addColumn<QByteArray>("expected"); // every byte written, a NUL included
    // Four codes of six bits fill three bytes exactly. The length is passed to QByteArray because
    // its constructor from a plain string would stop at the NUL, which is part of the expected
    // output.
    QTest::newRow("1 2 3 0 in three bytes")
        << sim::packDLAC({1, 2, 3, 0}) << QByteArray("ABC\0", 4);
    QTest::newRow("1 2 3 4 in three bytes") << sim::packDLAC({1, 2, 3, 4}) << QByteArray("ABCD");
    QTest::newRow("27 ends like 0") << sim::packDLAC({1, 27, 2, 3}) << QByteArray("A\0", 2);
    QTest::newRow("TAB then a letter") << sim::packDLAC({1, 28, 5, 2}) << QByteArray("A\nB");
    // The 0 is used up as the argument of the TAB, so decoding goes on and A and B still appear.
    QTest::newRow("TAB then 0 is no end") << sim::packDLAC({28, 0, 1, 2}) << QByteArray("\nAB");
    // The second 28 is the argument of the first and starts no TAB of its own; otherwise the A
    // would be swallowed and a second line feed written.
    QTest::newRow("TAB then TAB") << sim::packDLAC({28, 28, 1, 2}) << QByteArray("\nAB");
    // Code 29 comes out as the control character 0x1D. In the literal, the space after \x1D also
    // ends the hex escape, so the digits further on are not taken into it.
    QTest::newRow("line feed, bar, 29, marks")
        << sim::packDLAC({30, 31, 29, 32, 63, 48, 57, 47}) << QByteArray("\n|\x1D ?09/");
    // 12 bits of codes and 4 left over: the leftover bits are no character.
    QTest::newRow("leftover bits ignored") << sim::packDLAC({25, 26}) << QByteArray("YZ");
    // The count is 0 and, by the marker check in intoBuffer, not even a terminator is written.
    QTest::newRow("empty") << Bytes{} << QByteArray();
}

void DlacTest::intoBuffer() {
    QFETCH(Bytes, input);
    QFETCH(QByteArray, expected);
    // One byte per whole code and one spare: three bytes give 24 / 6 + 1 = 5. The vector gets a
    // further byte, so out[n] can still be read when the decoder fills all its room.
    const size_t room = input.size() * 8 / 6 + 1;
    std::vector<unsigned char> out(room + 1, 0xAA);
    const int n =
        CGDL90Base::DecodeDLACIntoBuffer(input.data(), unsigned(input.size()), out.data());
    // Built from the returned count, so that NULs inside the output take part in the comparison.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(out.data()), n), expected);
    QCOMPARE(out[size_t(n)], 0xAA); // nothing written beyond the count
}

void DlacTest::intoBufferStaysInItsBuffer() {
    // Every length up to 40 bytes of codes without an end: the result fills, and never passes,
    // the buffer the caller is told to provide (exactly that size, so the sanitizer sees it).
    for (unsigned length = 0; length <= 40; ++length) {
        // Three bytes of 0x45 hold the codes 17, 20, 21 and 5, and the pattern then repeats. With
        // no end code among them, each input is decoded to its last whole code.
        Bytes input(length, 0x45); // 010001 010100 010101 ...: letters, never 0, 27 or 28
        // For 40 bytes this is 320 / 6 = 53 codes and 54 bytes of room; for one byte, one code
        // with two bits left over and 2 bytes of room. Length 0 still allocates one byte, and the
        // input pointer may then be null.
        const size_t room = length * 8 / 6 + 1;
        auto out = std::make_unique<unsigned char[]>(room);
        const int n = CGDL90Base::DecodeDLACIntoBuffer(input.data(), length, out.get());
        QCOMPARE(n, int(length * 8 / 6));
    }
}

void DlacTest::text_data() {
    QTest::addColumn<std::vector<unsigned>>("codes");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("TAB 5 gives five spaces")
        << std::vector<unsigned>{1, 28, 5, 2} << QByteArray("A     B");
    QTest::newRow("TAB 0 gives nothing") << std::vector<unsigned>{1, 28, 0, 2} << QByteArray("AB");
    // 32 is the largest count that still gives spaces; the next row shows 33 turning into a line
    // feed.
    QTest::newRow("TAB 32 gives 32 spaces")
        << std::vector<unsigned>{1, 28, 32, 2} << "A" + QByteArray(32, ' ') + "B";
    QTest::newRow("TAB 33 gives a line feed")
        << std::vector<unsigned>{1, 28, 33, 2} << QByteArray("A\nB");
    QTest::newRow("TAB 40 gives a line feed")
        << std::vector<unsigned>{1, 28, 40, 2} << QByteArray("A\nB");
    // The second 28 is read as the number 28, so the A that follows is an ordinary letter.
    QTest::newRow("TAB 28 is a count")
        << std::vector<unsigned>{28, 28, 1} << QByteArray(28, ' ') + "A";
    QTest::newRow("code 30 is a line feed")
        << std::vector<unsigned>{1, 30, 2} << QByteArray("A\nB");
    // Unlike the short-field decoder, the text decoder does not count a NUL for the end: the
    // result is one character long.
    QTest::newRow("0 ends the text") << std::vector<unsigned>{1, 0, 2} << QByteArray("A");
    QTest::newRow("27 ends the text") << std::vector<unsigned>{1, 27, 2} << QByteArray("A");
    QTest::newRow("1024 characters kept") << Repeat(1, 1024) << QByteArray(1024, 'A');
    QTest::newRow("cut at 1024 characters")
        << Repeat(1, 1030) + sim::dlacCodes("METAR", false) << QByteArray(1024, 'A');
    // After 1020 letters only four of the ten spaces fit. The C that follows is dropped as well.
    QTest::newRow("spaces stop at the limit")
        << Repeat(2, 1020) + std::vector<unsigned>{28, 10, 3} << QByteArray(1020, 'B') + "    ";
    // The text is already full when the TAB comes, so its line feed must not be written as
    // character 1025.
    QTest::newRow("line feed of a TAB dropped at the limit")
        << Repeat(2, 1024) + std::vector<unsigned>{28, 40} << QByteArray(1024, 'B');
}

void DlacTest::text() {
    QFETCH(std::vector<unsigned>, codes);
    QFETCH(QByteArray, expected);
    const Bytes input = sim::packDLAC(codes);
    // The extra byte is for the terminator, which the decoder writes at out[n] and leaves out of
    // its count. A text of 1024 characters needs all of this array.
    char out[fisb::kDLACTextLimit + 1];
    const int n = fisb::DecodeDLACText(input.data(), unsigned(input.size()), out);
    QCOMPARE(QByteArray(out, n), expected);
    QCOMPARE(out[n], '\0');
}

// Every pair of codes, at every place in the groups of four and eight codes the decoders take
// at once, between plain letters: the same text as the rules one code at a time.
void DlacTest::everyPairAtEveryPlace() {
    // One buffer serves all 8 * 64 * 64 = 32768 cases, so only the first n characters belong to
    // the current one.
    char out[fisb::kDLACTextLimit + 1];
    for (unsigned place = 0; place < 8; ++place)
        for (unsigned a = 0; a < 64; ++a)
            for (unsigned b = 0; b < 64; ++b) {
                // At place 3 the pair lies across two groups of four, and at place 7 across two
                // groups of eight, so a TAB and its argument, or an end and what follows, also
                // fall into different groups.
                std::vector<unsigned> codes = Repeat(1, place) + std::vector<unsigned>{a, b};
                // Brings the total to 16 codes, which fill twelve bytes exactly. Spare bits could
                // otherwise read as one more code, and a 0 there would add a NUL to the
                // short-field result.
                codes = codes + Repeat(2, 14 - place);
                const Bytes input = sim::packDLAC(codes);
                const int n = fisb::DecodeDLACText(input.data(), unsigned(input.size()), out);
                const QByteArray expected = OneCodeAtATime(codes, false);
                auto shortField = std::make_unique<unsigned char[]>(input.size() * 8 / 6 + 1);
                const int m = CGDL90Base::DecodeDLACIntoBuffer(input.data(),
                                                               unsigned(input.size()),
                                                               shortField.get());
                const QByteArray shortExpected = OneCodeAtATime(codes, true);
                const QByteArray shortGot(reinterpret_cast<const char*>(shortField.get()), m);
                // Compared by hand so that the failure names the two codes and their place. The
                // short-field results are shown in hex because they can hold NULs and control
                // characters. QFAIL leaves the test at the first mismatch.
                if (QByteArray(out, n) != expected || shortGot != shortExpected)
                    QFAIL(qPrintable(QString("codes %1 %2 at %3: \"%4\" and \"%5\", not \"%6\" "
                                             "and \"%7\"")
                                         .arg(a)
                                         .arg(b)
                                         .arg(place)
                                         .arg(QString::fromLatin1(out, n))
                                         .arg(QString::fromLatin1(shortGot.toHex()))
                                         .arg(QString::fromLatin1(expected))
                                         .arg(QString::fromLatin1(shortExpected.toHex()))));
            }
}

void DlacTest::classify_data() {
    QTest::addColumn<QByteArray>("text");
    // The kind is the number of the enum value: 0 for METAR and SPECI, 1 for TAF, 2 for WINDS, 3
    // for PIREP. Reordering the enum breaks these rows.
    QTest::addColumn<QString>("expected"); // "kind|station|text", empty when not delivered
    QTest::newRow("METAR") << QByteArray("METAR KABC 121853Z 27008KT") << "0|KABC|121853Z 27008KT";
    QTest::newRow("SPECI") << QByteArray("SPECI KABC 121853Z") << "0|KABC|121853Z";
    QTest::newRow("five-character METAR station")
        << QByteArray("METAR KABCD 121853Z") << "0|KABCD|121853Z";
    QTest::newRow("corrected METAR") << QByteArray("METAR.COR KABC 1218Z") << "0|KABC|1218Z";
    QTest::newRow("TAF") << QByteArray("TAF KABC 1218/1318") << "1|KABC|1218/1318";
    // The word after the keyword is taken as the station whatever it says, so AMD lands there. An
    // amendment is skipped only when joined to the keyword by a dot, as in the next row.
    QTest::newRow("TAF AMD") << QByteArray("TAF AMD KABC 1218/1318") << "1|AMD|KABC 1218/1318";
    QTest::newRow("amended TAF") << QByteArray("TAF.AMD KLAS 240247Z 2403/2506")
                                 << "1|KLAS|240247Z 2403/2506";
    QTest::newRow("corrected TAF") << QByteArray("TAF.COR KLAS 2403Z") << "1|KLAS|2403Z";
    QTest::newRow("WINDS") << QByteArray("WINDS ABC 1200") << "2|ABC|1200";
    QTest::newRow("four-character WINDS station") << QByteArray("WINDS ABCD 1200") << "2|ABCD|1200";
    QTest::newRow("PIREP") << QByteArray("PIREP ABC UA /OV") << "3|ABC|UA /OV";
    QTest::newRow("four-character PIREP station")
        << QByteArray("PIREP KFAT 240325Z UA") << "3|KFAT|240325Z UA";
    QTest::newRow("keyword inside a longer word") << QByteArray("TAFX KABC 1218") << "";
    QTest::newRow("keyword as a suffix") << QByteArray("AMD.TAF KABC 1218") << "";
    QTest::newRow("suffix, then the end") << QByteArray("TAF.AMD") << "";
    QTest::newRow("NOTAM") << QByteArray("NOTAM KABC 12/345") << "";
    // The second space ends a station of length 0, and the report is still accepted.
    QTest::newRow("empty station") << QByteArray("METAR  121853Z") << "0||121853Z";
    // The space after the station is what completes the report, so an empty text is delivered
    // here, while the same text without that space is refused below.
    QTest::newRow("station then nothing") << QByteArray("METAR KABC ") << "0|KABC|";
    QTest::newRow("ends at the keyword") << QByteArray("METAR") << "";
    QTest::newRow("ends before the station") << QByteArray("METAR ") << "";
    QTest::newRow("ends inside the station") << QByteArray("METAR KA") << "";
    QTest::newRow("ends after the station") << QByteArray("METAR KABC") << "";
    QTest::newRow("short TAF") << QByteArray("TAF") << "";
    QTest::newRow("empty") << QByteArray() << "";
}

void DlacTest::classify() {
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);
    // Exactly the text's characters, no terminator behind them: a read past the end is caught.
    auto chars = std::make_unique<char[]>(size_t(text.size()) + (text.isEmpty() ? 1 : 0));
    std::memcpy(chars.get(), text.constData(), size_t(text.size()));
    fisb::TextReport r;
    const bool ok = fisb::ClassifyTextReport(chars.get(), text.size(), &r);
    QString got;
    // The fields of r are offsets into the text and are read only on success. After a refusal got
    // stays a null string, which compares equal to the empty expected value.
    if (ok)
        got = QString("%1|%2|%3")
                  .arg(int(r.kind))
                  .arg(QString::fromLatin1(text.mid(r.stationStart, r.stationLength)))
                  .arg(QString::fromLatin1(text.mid(r.textStart)));
    QCOMPARE(got, expected);
}

void DlacTest::delivery_data() {
    QTest::addColumn<std::vector<unsigned>>("codes");
    // One entry per handler call, written as method, station and text. The whole list is compared,
    // so an extra call fails a row as much as a missing one.
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("METAR") << sim::dlacCodes("METAR KABC 121853Z 27008KT", false)
                           << QStringList{"HandleMETAR|KABC|121853Z 27008KT"};
    QTest::newRow("SPECI") << sim::dlacCodes("SPECI KABC 1219Z", false)
                           << QStringList{"HandleMETAR|KABC|1219Z"};
    // Code 30 gives the line feed, and 28 with the argument 2 gives the two spaces before FM1220.
    QTest::newRow("TAF with TAB and line feed")
        << sim::dlacCodes("TAF KABC 1218/1318", false) + std::vector<unsigned>{30, 28, 2} +
               sim::dlacCodes("FM1220", false)
        << QStringList{"HandleTAF|KABC|1218/1318\n  FM1220"};
    QTest::newRow("WINDS") << sim::dlacCodes("WINDS ABC 1200", false)
                           << QStringList{"HandleWINDS|ABC|1200"};
    QTest::newRow("PIREP") << sim::dlacCodes("PIREP ABC UA", false)
                           << QStringList{"HandlePIREP|ABC|UA"};
    QTest::newRow("amended TAF") << sim::dlacCodes("TAF.AMD KLAS 240247Z", false)
                                 << QStringList{"HandleTAF|KLAS|240247Z"};
    QTest::newRow("PIREP of a four-letter station")
        << sim::dlacCodes("PIREP KFAT 240325Z UA", false)
        << QStringList{"HandlePIREP|KFAT|240325Z UA"};
    QTest::newRow("NOTAM is dropped") << sim::dlacCodes("NOTAM KABC 1/2", false) << QStringList{};
    // The end code cuts the text to METAR KA, a station with no space behind it, so nothing is
    // delivered even though the remaining codes would complete it.
    QTest::newRow("a NUL ends the text inside the station")
        << sim::dlacCodes("METAR KA", false) + std::vector<unsigned>{0} +
               sim::dlacCodes("BC 1200", false)
        << QStringList{};
    QTest::newRow("a NUL ends the report text")
        << sim::dlacCodes("METAR KABC 12", false) + std::vector<unsigned>{27} +
               sim::dlacCodes("53Z", false)
        << QStringList{"HandleMETAR|KABC|12"};
    // Code 32 is a space, and 1024 of them use up the whole limit, so the classifier gets a text
    // without a keyword.
    QTest::newRow("keyword past the limit is not seen")
        << Repeat(32, 1024) + sim::dlacCodes("METAR KABC 1", false) << QStringList{};
}

void DlacTest::delivery() {
    QFETCH(std::vector<unsigned>, codes);
    QFETCH(QStringList, calls);
    // Declared before the receiver, which is given its address, so that it is destroyed after it.
    RecordingTextHandler handler;
    FisbTestReceiver gdl(&handler);
    Bytes product = sim::packDLAC(codes);
    gdl.DecodeDLAC(product.data(), unsigned(product.size()));
    QCOMPARE(handler.calls, calls);
}

// Uses a report that the first delivery row shows to be deliverable. Without a handler it must
// cause neither a call through the null pointer nor console output.
void DlacTest::noHandlerNoOutput() {
    FisbTestReceiver gdl(nullptr);
    Bytes product = sim::encodeDLAC("METAR KABC 121853Z 27008KT", false);
    gdl.DecodeDLAC(product.data(), unsigned(product.size()));
    QVERIFY(gdl.ConsoleText().empty());
}

// Runs the slots under a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(DlacTest)
#include "tst_dlac.moc"
