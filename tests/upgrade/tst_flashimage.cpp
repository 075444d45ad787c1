// The upgrade's view of the flash: the sector lookup, the blocks of flash words cut from an
// image (the small images of the upgrade's rules and the image in the resources), and which
// images the upgrade accepts before it touches the unit.
#include "flashimage.h"

#include <QFile>
#include <QtTest>

#include <sstream>

namespace {
// Faults in the text do not stop the read; they are collected in the image's own error list and
// count, which CheckFlashImage judges later. Records may be parted by spaces as well as line ends,
// so a test row can hold several on one line.
intelhex ReadImage(const QByteArray& text) {
    intelhex image;
    std::istringstream in(text.toStdString());
    in >> image;
    return image;
}

// A file that can't be opened gives an empty image, so the caller fails on its first size
// comparison, not here.
intelhex ResourceImage() {
    QFile file(QStringLiteral(VEXTRAL_SOURCE_DIR "/firmware/Test1.hex"));
    if (!file.open(QIODevice::ReadOnly))
        return intelhex();
    return ReadImage(file.readAll());
}

// Bytes 0x00, 0x01, ... at consecutive addresses from start.
void Fill(intelhex& image, unsigned long start, int count, int firstValue = 0) {
    // The cast keeps the low 8 bits, so a run longer than 256 bytes would start over at 0x00. With
    // 130 bytes the last value is 0x81.
    for (int i = 0; i < count; ++i)
        image.memory[start + unsigned(i)] = static_cast<unsigned char>(firstValue + i);
}

// Writes each block as START:WORD,WORD with blocks parted by a space, all in uppercase hexadecimal
// of eight digits. One string per image keeps the expected values in the table readable and shows
// the whole layout when a comparison fails.
QString Describe(const std::vector<FlashBlock>& blocks) {
    QStringList out;
    for (const FlashBlock& b : blocks) {
        QStringList words;
        for (uint32_t w : b.words)
            words << QString("%1").arg(w, 8, 16, QChar('0')).toUpper();
        out << QString("%1:%2").arg(b.start, 8, 16, QChar('0')).toUpper().arg(words.join(','));
    }
    return out.join(' ');
}
} // namespace

class FlashImageTest : public QObject {
    Q_OBJECT
private slots:
    // Each sector has to start where the one before it ended, so the table can have neither a gap
    // nor an overlap, and end is the first address after the sector. The code is eight times the
    // index: sector 4 has 0x20, sector 6 has 0x30.
    void sectorTable() {
        quint32 expectedStart = 0x08000000;
        for (int i = 0; i < kFlashSectorCount; ++i) {
            const FlashSector& s = f407_flash[i];
            QCOMPARE(int(s.index), i);
            QCOMPARE(s.start, expectedStart);
            QCOMPARE(quint64(s.end - s.start), s.size);
            QCOMPARE(int(s.code), i * 8);
            expectedStart = s.end;
        }
        // After the loop this holds the end of the last sector, 1 MB above the start of the flash.
        QCOMPARE(expectedStart, quint32(0x08100000));
        QCOMPARE(f407_flash[4].size, quint64(65536));
        QCOMPARE(f407_flash[5].size, quint64(131072));
    }

    // The rows sit on the edges of sectors, where an inclusive or exclusive bound matters. An
    // address outside the flash gives 11, which is no multiple of 8 and so can't be mistaken for a
    // sector's code.
    void findFlashSector_data() {
        QTest::addColumn<uint>("address");
        QTest::addColumn<int>("code");
        QTest::newRow("flash start") << 0x08000000u << 0x00;
        QTest::newRow("last of sector 2") << 0x0800BFFFu << 0x10;
        QTest::newRow("closing word") << 0x0800C000u << 0x18;
        QTest::newRow("image start") << 0x08010000u << 0x20;
        QTest::newRow("second run") << 0x08040000u << 0x30;
        QTest::newRow("image end") << 0x0804B187u << 0x30;
        QTest::newRow("last flash byte") << 0x080FFFFFu << 0x58;
        QTest::newRow("past the flash") << 0x08100000u << 11;
        QTest::newRow("below the flash") << 0x07FFFFFFu << 11;
    }
    void findFlashSector() {
        QFETCH(uint, address);
        QTEST(int(FindFlashSector(address)), "code");
    }

    void blocks_data() {
        QTest::addColumn<QByteArray>("layout"); // start:count pairs
        QTest::addColumn<QString>("expected");
        QString full;
        // The expected text of a full block of 128 bytes. The byte at the lowest address ends up
        // in the lowest digits: word 0 is 03020100 and word 31 is 7F7E7D7C.
        for (int w = 0; w < 32; ++w)
            full += QString(w ? "," : "") + QString("%1%2%3%4")
                                                .arg(4 * w + 3, 2, 16, QChar('0'))
                                                .arg(4 * w + 2, 2, 16, QChar('0'))
                                                .arg(4 * w + 1, 2, 16, QChar('0'))
                                                .arg(4 * w, 2, 16, QChar('0'))
                                                .toUpper();
        QTest::newRow("130 bytes: 32 words, then one with its upper bytes 0")
            << QByteArray("08010000:130") << "08010000:" + full + " 08010080:00008180";
        // The first run ends on a word boundary at 08010008 and the next byte is at 08010010. The
        // block gets one zero word for 08010008, none for 0801000C, and the second run opens a
        // block of its own.
        QTest::newRow("8 + 8 bytes: 3 words, the third 0, then 2 words")
            << QByteArray("08010000:8 08010010:8")
            << "08010000:03020100,07060504,00000000 08010010:03020100,07060504";
        // Bytes 00 to 05 lie at 08010000, nothing at 08010006, and 10 to 14 from 08010007. The
        // missing byte counts as 0 in the second word, 10000504. The block ends with that word
        // although the data goes on, and the rest starts a new block at 08010008.
        QTest::newRow("a hole inside a word") << QByteArray("08010000:6 08010007:5:16")
                                              << "08010000:03020100,10000504 08010008:14131211";
        // A block starts at the address of its first byte, even one that is not a multiple of 4.
        // The value 90 is 0x5A and the three bytes after it are filled with 0.
        QTest::newRow("one byte") << QByteArray("08040002:1:90") << "08040002:0000005A";
    }
    void blocks() {
        QFETCH(QByteArray, layout);
        intelhex image;
        for (const QByteArray& part : layout.split(' ')) {
            const QList<QByteArray> f = part.split(':');
            // The start is hexadecimal, while the count and the optional first value are decimal.
            Fill(image, f[0].toULong(nullptr, 16), f[1].toInt(), f.size() > 2 ? f[2].toInt() : 0);
        }
        QTEST(Describe(FlashBlocks(image)), "expected");
        // The cut has to leave the image's cursor behind the last byte; a walk that stopped early
        // would show here.
        QVERIFY(image.cursor == image.memory.end());
    }

    void resourceImageBlocks() {
        intelhex image = ResourceImage();
        QCOMPARE(int(image.memory.size()), 58528);
        QCOMPARE(image.errorCount, 0ul);
        const std::vector<FlashBlock> blocks = FlashBlocks(image);
        QCOMPARE(int(blocks.size()), 459);
        unsigned long sent = 0;
        for (const FlashBlock& b : blocks)
            sent += 4 * b.words.size();
        // Four bytes more than the image holds: the zero word after the first run, at 0x08013318.
        QCOMPARE(sent, 58532ul);
        // QCOMPARE allows floats a relative difference of about 1 in 100000. The padding word adds
        // about 7 in 100000, so it still tells this ratio from 1.
        QCOMPARE(float(sent) / float(image.memory.size()), 58532.0f / 58528.0f);
        QCOMPARE(blocks[0].start, quint32(0x08010000));
        QCOMPARE(blocks[102].start, quint32(0x08013300));
        QCOMPARE(int(blocks[102].words.size()), 7);
        QCOMPARE(blocks[102].words[6], quint32(0)); // 0x08013318, past the first run
        QCOMPARE(blocks[103].start, quint32(0x08040000));
        QCOMPARE(blocks.back().start, quint32(0x0804B180));
        QCOMPARE(int(blocks.back().words.size()), 2);
        // Every other block is full, and each word holds its four bytes, lowest first.
        for (size_t i = 0; i < blocks.size(); ++i) {
            if (i != 102 && i + 1 != blocks.size())
                QCOMPARE(int(blocks[i].words.size()), 32);
            for (size_t w = 0; w < blocks[i].words.size(); ++w) {
                const unsigned long a = blocks[i].start + 4 * w;
                uint32_t expected = 0;
                for (unsigned int k = 0; k < 4; ++k) {
                    // Looked up with find because operator[] would insert zero bytes at the
                    // addresses without data and so change the image that CheckFlashImage gets
                    // below.
                    const auto it = image.memory.find(a + k);
                    if (it != image.memory.end())
                        expected |= uint32_t(it->second) << (8 * k);
                }
                QCOMPARE(blocks[i].words[w], expected);
            }
        }

        const FlashImageCheck check = CheckFlashImage(image);
        QVERIFY2(check.accepted, check.problem.c_str());
        QCOMPARE(check.sectors, (std::vector<unsigned int>{4, 6}));
        QCOMPARE(check.blocks, 459ul);
        QCOMPARE(check.ranges.size(), size_t(2));
        // The second value of a range is its last address, not the one after it.
        QCOMPARE(check.ranges[1].second, 0x0804B187ul);
    }

    void check_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("layout");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("problem");
        QTest::newRow("sectors 4 and 6")
            << QByteArray() << QByteArray("08010000:16 08040000:8") << true << "";
        QTest::newRow("no data") << QByteArray(":00000001FF") << QByteArray() << false
                                 << "the image holds no data";
        // The record's checksum is one too high, so its byte is refused. The layout then supplies
        // valid data, which leaves the decoding error as the only reason to reject the image.
        QTest::newRow("a decoding error")
            << QByteArray(":020000040801F1 :0100000011EF") << QByteArray("08010000:16") << false
            << "the image decoded with 1 error";
        // The data in sector 4 would be accepted alone; one run in sector 3 is enough to refuse
        // the whole image.
        QTest::newRow("the closing word's sector")
            << QByteArray() << QByteArray("0800C000:4 08010000:4") << false
            << "the image writes at 0x0800C000, outside the sectors 4 and 6 that the upgrade "
               "erases for it";
        QTest::newRow("sector 5") << QByteArray() << QByteArray("08020000:4") << false
                                  << "the image writes at 0x08020000, outside the sectors 4 and "
                                     "6 that the upgrade erases for it";
        // The last byte of sector 4 sits in a word that reaches into sector 5.
        QTest::newRow("a word across the end of sector 4")
            << QByteArray() << QByteArray("0801FFFE:1") << false
            << "the image writes at 0x08020001, outside the sectors 4 and 6 that the upgrade "
               "erases for it";
        QTest::newRow("past the flash") << QByteArray() << QByteArray("08100000:4") << false
                                        << "the image writes at 0x08100000, outside the sectors "
                                           "4 and 6 that the upgrade erases for it";
        // Every record whole and correct, but the file ends before its end-of-file record.
        QTest::newRow("cut at a record boundary")
            << QByteArray(":020000040801F1 :10000000B09E00204D0201082109010823090108C2")
            << QByteArray() << false << "the image has no end-of-file record: the file is cut short";
    }
    void check() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, layout);
        // A layout alone is an image whose file ended properly.
        intelhex image = ReadImage(text.isEmpty() ? QByteArray(":00000001FF") : text);
        // Splitting an empty layout gives one empty part, which has no second field to read as a
        // count.
        if (!layout.isEmpty()) {
            for (const QByteArray& part : layout.split(' ')) {
                const QList<QByteArray> f = part.split(':');
                Fill(image, f[0].toULong(nullptr, 16), f[1].toInt(), 0x40);
            }
        }
        const FlashImageCheck result = CheckFlashImage(image);
        QTEST(result.accepted, "accepted");
        QTEST(QString::fromStdString(result.problem), "problem");
    }
};

QTEST_APPLESS_MAIN(FlashImageTest)
#include "tst_flashimage.moc"
