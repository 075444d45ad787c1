// The Intel HEX codec: what the reader stores and records for each kind of record and fault,
// the writer's exact records, and read/write/read round trips of random sparse images.
#include "intelhex.h"

#include <QtTest>

#include <iostream>
#include <random>
#include <sstream>

namespace {

// Adds nothing of its own to what the stream operator does, so every message, count and flag the
// tests compare comes from the reader.
intelhex Read(const QByteArray& text) {
    intelhex image;
    std::istringstream in(text.toStdString());
    in >> image;
    return image;
}

// The image is not const because writing can add to its error list, as
// segmentModeRefusesHighAddresses shows.
std::string Write(intelhex& image) {
    std::ostringstream out;
    out << image;
    return out.str();
}

// The image as runs of consecutive addresses: "AAAAAAAA BYTES" in uppercase hexadecimal.
QStringList Runs(const intelhex& image) {
    // Depends on the memory being walked in ascending order of address. A gap starts a new entry,
    // so bytes 1 and 2 at 0x10 and 0x12 become two runs.
    QStringList runs;
    unsigned long next = 0;
    for (const auto& [address, byte] : image.memory) {
        // The test for an empty list is needed for data at address 0: next is 0 as well at first,
        // and there would be no last run to append to.
        if (runs.isEmpty() || address != next)
            runs << QString("%1 ").arg(qulonglong(address), 8, 16, QChar('0')).toUpper();
        runs.last() += QString("%1").arg(uint(byte), 2, 16, QChar('0')).toUpper();
        next = address + 1;
    }
    return runs;
}

QStringList ToQt(const std::list<std::string>& list) {
    QStringList out;
    for (const std::string& s : list)
        out << QString::fromStdString(s);
    return out;
}

// The segment address comes first whatever the order of the records in the text, and both appear
// if both exist. An image without a start address gives an empty string.
QString Start(const intelhex& image) {
    QStringList parts;
    if (image.startSegment.exists)
        parts << QString("S%1:%2")
                     .arg(image.startSegment.cs, 4, 16, QChar('0'))
                     .arg(image.startSegment.ip, 4, 16, QChar('0'))
                     .toUpper();
    if (image.startLinear.exists)
        parts << QString("L%1").arg(qulonglong(image.startLinear.eip), 8, 16, QChar('0')).toUpper();
    return parts.join(' ');
}

// An address record that sets the upper half to 0x0801, sixteen bytes at offset 0, and the end of
// the file. Rows make their faults by replacing pieces of this text, so a change to its digits or
// spaces can turn such a replacement into one that does nothing.
const char kThreeRecords[] =
    ":020000040801F1 :10000000B09E00204D0201082109010823090108C2 :00000001FF";
// What Runs gives for the data record above: 0x0801 as the upper half and offset 0000 make
// 08010000.
const char kSixteen[] = "08010000 B09E00204D0201082109010823090108";

} // namespace

class IntelHexTest : public QObject {
    Q_OBJECT
private slots:
    // Messages are compared word for word, including their running number, which counts errors and
    // warnings separately. The line in a message is the position of the record in the text, also
    // when records are parted by spaces only.
    void reader_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("runs");
        QTest::addColumn<QStringList>("warnings");
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<bool>("eof");
        QTest::addColumn<QString>("start");
        const QStringList none;
        const QStringList sixteen{kSixteen};

        QTest::newRow("three records")
            << QByteArray(kThreeRecords) << sixteen << none << none << true << "";
        // The end-of-file record is missing here and that is not an error to the reader; only
        // eofSeen tells.
        QTest::newRow("lowercase digits, records on lines")
            << QByteArray(":020000040801f1\r\n:10000000b09e00204d0201082109010823090108c2\n\n")
            << sixteen << none << none << false << "";
        // The calculated value is the plain sum of the record's bytes, 0x3E, not its complement.
        // The correct checksum is 0x100 - 0x3E = 0xC2. The record's data is dropped as a whole,
        // and reading goes on to the end-of-file record.
        QTest::newRow("changed checksum")
            << QByteArray(kThreeRecords).replace("08C2", "08C3") << none << none
            << QStringList{"1 Error: Checksum error @ line 2; calculated 0x3E expected 0xC3"}
            << true << "";
        // Only the first line is fatal: nothing after it is decoded, so neither data nor the end
        // of file is seen.
        QTest::newRow("no colon on the first line")
            << QByteArray(kThreeRecords).mid(1) << none
            << QStringList{"1 Warning: Line without record mark ':' found @ line 1"}
            << QStringList{"1 Error: Intel HEX File decode aborted; ':' missing in first line."}
            << false << "";
        // After a good first line a missing colon costs only a warning, and the record is decoded
        // as if it were there.
        QTest::newRow("no colon on a later line")
            << QByteArray(kThreeRecords).replace(" :1000", " 1000") << sixteen
            << QStringList{"1 Warning: Line without record mark ':' found @ line 2"} << none << true
            << "";
        // The stray digit is reported, yet the sixteen bytes before it are stored. An error in the
        // list therefore doesn't mean that the record was dropped.
        QTest::newRow("odd digit count")
            << QByteArray(kThreeRecords).replace("08C2", "08C2A") << sixteen << none
            << QStringList{"1 Error: Odd number of characters in line 2"} << true << "";
        // The first end-of-file record doesn't end the reading: the data behind it is stored.
        QTest::newRow("second end of file, data after the first")
            << QByteArray(":020000040801F1 :00000001FF "
                          ":10000000B09E00204D0201082109010823090108C2 :00000001FF")
            << sixteen << none
            << QStringList{"1 Error: Additional End Of File record @ line 4 found."} << true << "";
        QTest::newRow("repeated start linear address")
            << QByteArray(":020000040801F1 :10000000B09E00204D0201082109010823090108C2 "
                          ":040000050801018964 :040000050801018964 :00000001FF")
            << sixteen << none
            << QStringList{"1 Error: Start Linear Address record appears again @ line 4; "
                           "repeated record ignored."}
            << true << "L08010189";
        // The conflict is reported but both addresses are kept, unlike a repeated record of the
        // same kind, which is ignored.
        QTest::newRow("start linear after start segment")
            << QByteArray(":0400000312345678E5 :040000050801018964") << none << none
            << QStringList{"1 Error: Start Linear Address record found @ line 2 but Start "
                           "Segment Address already exists."}
            << false << "S1234:5678 L08010189";
        // The third record breaks two rules at once and draws an error for each, so three records
        // give three errors.
        QTest::newRow("start segment after start linear, twice")
            << QByteArray(":040000050801018964 :0400000312345678E5 :0400000312345678E5") << none
            << none
            << QStringList{"1 Error: Start Segment Address record found @ line 2 but Start "
                           "Linear Address already exists.",
                           "2 Error: Start Segment Address record appears again @ line 3; "
                           "repeated record ignored.",
                           "3 Error: Start Segment Address record found @ line 3 but Start "
                           "Linear Address already exists."}
            << false << "S1234:5678 L08010189";
        QTest::newRow("same byte twice")
            << QByteArray(":020000040801F1 :0100000011EE :0100000011EE")
            << QStringList{"08010000 11"}
            << QStringList{"1 Warning: Location 0x08010000 already contains data 0x11"} << none
            << false << "";
        // The byte that came first stays. Equal bytes at one address give a warning only, as in
        // the row before.
        QTest::newRow("different byte at one address")
            << QByteArray(":020000040801F1 :0100000011EE :0100000022DD")
            << QStringList{"08010000 11"} << none
            << QStringList{"1 Error: Couldn't add 0x22 @ 0x08010000; already contains 0x11"}
            << false << "";
        // The digits are converted once for the checksum and once more as data.
        QTest::newRow("non-hexadecimal digit")
            << QByteArray(":01000000G5FA") << QStringList{"00000000 05"} << none
            << QStringList{"1 Error: Can't convert byte 0xG5 @ 0x00000000 to hex.",
                           "2 Error: Can't convert byte 0xG5 @ 0x00000000 to hex."}
            << false << "";
        // Four bytes from offset FFFE run on to 08020001 instead of wrapping to 08010000. The
        // reader's upper half moves along with them, so offset 0010 of the next record means
        // 08020010 without a new address record.
        QTest::newRow("record across a 64 KB boundary, the next one follows it")
            << QByteArray(":020000040801F1 :04FFFE0001020304F5 :01001000AA45")
            << QStringList{"0801FFFE 01020304", "08020010 AA"} << none << none << false << "";
        // A segment counts in units of 16 bytes: 0x1000 * 16 + 0x0010 = 0x00010010.
        QTest::newRow("segment address")
            << QByteArray(":020000021000EC :020010000102EB") << QStringList{"00010010 0102"} << none
            << none << false << "";
        // The first record's checksum is right, as 01 + 04 + 08 + F3 = 0x100, so its length alone
        // is at fault. No start address may come from the third record.
        QTest::newRow("address records of the wrong length")
            << QByteArray(":0100000408F3 :03000002100000EB :0300000500000000F8") << none << none
            << QStringList{"1 Error: Extended Linear Address @ line 1 not 2 bytes as required.",
                           "2 Error: Extended Segment Address @ line 2 not 2 bytes as required.",
                           "3 Error: Start Linear Address @ line 3 not 4 bytes as required."}
            << false << "";
        QTest::newRow("unknown record type")
            << QByteArray(":00000006FA") << none << none
            << QStringList{"1 Error: Unknown Intel HEX record @ line 1"} << false << "";
        // The last byte present, 02, is taken as the checksum, which leaves five for the data. The
        // length is judged before the sum, so the cut gives this one error and no checksum error
        // besides.
        QTest::newRow("line cut inside its data")
            << QByteArray(":020000040801F1 :10000000B09E00204D02 :00000001FF") << none << none
            << QStringList{"1 Error: Record @ line 2 holds 5 data bytes but its length field "
                           "promises 16; record ignored."}
            << true << "";
        // The three lines hold 0, 1 and 3 bytes. None has all the fields of a header, so no field
        // may be read from them.
        QTest::newRow("line shorter than a record header")
            << QByteArray(": :00 :000000") << none << none
            << QStringList{"1 Error: Record @ line 1 shorter than its 5 bytes of length, offset, "
                           "type and checksum; record ignored.",
                           "2 Error: Record @ line 2 shorter than its 5 bytes of length, offset, "
                           "type and checksum; record ignored.",
                           "3 Error: Record @ line 3 shorter than its 5 bytes of length, offset, "
                           "type and checksum; record ignored."}
            << false << "";
        QTest::newRow("empty text") << QByteArray(" \n ") << none << none << none << false << "";
    }
    void reader() {
        QFETCH(QByteArray, text);
        const intelhex image = Read(text);
        QTEST(Runs(image), "runs");
        QTEST(ToQt(image.warnings), "warnings");
        QTEST(ToQt(image.errors), "errors");
        // The counts are kept apart from the lists, and other code may look at the count alone, so
        // the two have to agree after every row.
        QCOMPARE(image.warningCount, (unsigned long)(image.warnings.size()));
        QCOMPARE(image.errorCount, (unsigned long)(image.errors.size()));
        QTEST(image.eofSeen, "eof");
        QTEST(Start(image), "start");
    }

    void stringToHex_data() {
        QTest::addColumn<QString>("digits");
        QTest::addColumn<int>("value");
        QTest::addColumn<QStringList>("errors");
        QTest::newRow("upper") << "AF" << 0xAF << QStringList();
        QTest::newRow("lower") << "7e" << 0x7E << QStringList();
        // A bad high digit counts as 0 and the low digit is still used. The caller gets a value
        // that looks valid, and only the error list tells that it isn't.
        QTest::newRow("G5") << "G5" << 5
                            << QStringList{"1 Error: Can't convert byte 0xG5 @ 0x00001234 to hex."};
        // With the bad digit in the low place the whole result is 0, not 0x50.
        QTest::newRow("5G") << "5G" << 0
                            << QStringList{"1 Error: Can't convert byte 0x5G @ 0x00001234 to hex."};
        QTest::newRow("three digits")
            << "123" << 0 << QStringList{"1 Error: 123 @ 0x00001234 isn't an 8-bit value."};
    }
    void stringToHex() {
        QFETCH(QString, digits);
        intelhex image;
        // The error messages quote the image's current address, so it needs a value that can be
        // recognised in them.
        image.currentAddress = 0x1234;
        QTEST(int(image.stringToHex(digits.toStdString())), "value");
        QTEST(ToQt(image.errors), "errors");
    }

    // A second read adds to the image and to the lists; numbering goes on.
    void secondReadAdds() {
        intelhex image = Read(":020000040801F1 :0100000011EE");
        std::istringstream more(":0100000022DD :0100010033CB :00000006FA");
        more >> image;
        QCOMPARE(Runs(image), QStringList{"08010000 1133"});
        QCOMPARE(ToQt(image.errors),
                 (QStringList{"1 Error: Couldn't add 0x22 @ 0x08010000; already contains 0x11",
                              "2 Error: Unknown Intel HEX record @ line 3"}));
    }

    void verboseLines() {
        intelhex image;
        image.verbose = true;
        std::ostringstream captured;
        // The reader prints its verbose lines to std::cout, so the stream's buffer is swapped for
        // the time of the read.
        std::streambuf* previous = std::cout.rdbuf(captured.rdbuf());
        std::istringstream in(std::string(kThreeRecords) + " :040000050801018964");
        in >> image;
        // Has to come before the comparison: QCOMPARE returns from the function when it fails, and
        // std::cout would be left with a buffer that no longer exists.
        std::cout.rdbuf(previous);
        // The data line gives the record's offset, 0x00000000, not the full address 0x08010000.
        // The record after the end of file is decoded and counted too, which makes four lines.
        QCOMPARE(QString::fromStdString(captured.str()),
                 QString("Ext. Lin. Address 0x08010000\nData Record begining @ 0x00000000\n"
                         "End of File\nStart Lin. Address - EIP 0x08010189\n"
                         "Decoded 4 lines from file.\n"));
    }

    void writer_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("written");
        QTest::newRow("20 bytes")
            << QByteArray() // filled in the test
            << ":020000040801F1\n:10000000000102030405060708090A0B0C0D0E0F78\n"
               ":0400100010111213A6\n:00000001FF\n";
        // A single space, because an empty text stands for the 20 bytes that the test fills in
        // itself.
        QTest::newRow("empty") << QByteArray(" ") << ":00000001FF\n";
        QTest::newRow("empty with start addresses")
            << QByteArray(":0400000312345678E5 :040000050801018964")
            << ":0400000312345678E5\n:040000050801018964\n:00000001FF\n";
        // The three bytes from 0801FFFE are one record when read but two when written: the writer
        // ends a record at the page edge and puts a new address record before the next byte. The
        // gap up to 08020010 also starts a new record and is not filled.
        QTest::newRow("gap and 64 KB page change")
            << QByteArray(":020000040801F1 :03FFFE00010203FA :01001000AA45")
            << ":020000040801F1\n:02FFFE000102FE\n:020000040802F0\n:0100000003FC\n"
               ":01001000AA45\n:00000001FF\n";
    }
    void writer() {
        QFETCH(QByteArray, text);
        intelhex image;
        if (text.isEmpty()) {
            for (unsigned char i = 0; i < 20; ++i)
                image.memory[0x08010000ul + i] = i;
        } else {
            image = Read(text);
        }
        QTEST(QString::fromStdString(Write(image)), "written");
    }

    // Random sparse images, written and read back: same bytes, same start addresses, no message.
    void roundTrip_data() {
        // Each seed gives the same image on every run, since the standard fixes the output of
        // std::mt19937, so a failing row can be repeated.
        QTest::addColumn<bool>("segment");
        QTest::addColumn<unsigned int>("seed");
        for (unsigned int seed = 1; seed <= 4; ++seed)
            QTest::addRow("linear %u", seed) << false << seed;
        QTest::addRow("segment") << true << 9u;
    }
    void roundTrip() {
        QFETCH(bool, segment);
        QFETCH(unsigned int, seed);
        std::mt19937 random(seed);
        intelhex image;
        image.segmentMode = segment;
        // The highest address of each mode: 20 bits for segment addresses, 32 for linear ones. The
        // inner loop cuts a run off there, so a start of 0xFFFFE leaves room for two bytes in
        // segment mode.
        const unsigned long span = segment ? 0xFFFFF : 0xFFFFFFFF;
        for (int run = 0; run < 60; ++run) {
            // Runs of 1 to 80 bytes, some straddling a 64 KB page edge.
            unsigned long start = random() % span;
            // Every seventh run starts within the last 20 bytes of a page. Starts drawn at random
            // would seldom be close enough to an edge for 80 bytes to cross it.
            if (run % 7 == 0)
                start = (start | 0xFFFF) - random() % 20;
            const unsigned long length = 1 + random() % 80;
            for (unsigned long i = 0; i < length && start + i <= span; ++i)
                image.memory[start + i] = static_cast<unsigned char>(random());
        }
        // Only one kind of start address is set, because an image with both would draw an error
        // when read back and fail the check for no errors below.
        if (!segment) {
            image.startLinear = {random(), true};
        } else {
            image.startSegment.cs = 0x1234;
            image.startSegment.ip = 0xABCD;
            image.startSegment.exists = true;
        }
        const std::string text = Write(image);
        QVERIFY(image.errors.empty());
        const intelhex back = Read(QByteArray::fromStdString(text));
        QVERIFY(back.memory == image.memory);
        QCOMPARE(Start(back), Start(image));
        QVERIFY(back.eofSeen);
        QCOMPARE(ToQt(back.errors), QStringList());
        QCOMPARE(ToQt(back.warnings), QStringList());
        // Writing what was read gives the same text again.
        intelhex again = back;
        // Set by hand so that both writes use the same kind of address record, whatever the read
        // left in this field.
        again.segmentMode = segment;
        QCOMPARE(Write(again), text);
    }

    // A byte out of reach is left out and reported, while the rest of the image is still written
    // with its end-of-file record. The text alone looks complete, so a caller has to check the
    // errors after writing.
    void segmentModeRefusesHighAddresses() {
        intelhex image;
        image.segmentMode = true;
        image.memory[0x100] = 1;
        image.memory[0x08010000] = 2;
        QCOMPARE(QString::fromStdString(Write(image)),
                 QString(":020000020000FC\n:0101000001FD\n:00000001FF\n"));
        QCOMPARE(ToQt(image.errors),
                 QStringList{"1 Error: Data from 0x08010000 lie beyond the 1 MB that segment "
                             "addresses reach; not written."});
    }
};

QTEST_APPLESS_MAIN(IntelHexTest)
#include "tst_intelhex.moc"
