// Checks the committed placeholder firmware image: its Intel HEX records, the address ranges it
// covers and the blocks of flash words the upgrade sends from it.
#include <QFile>
#include <QtTest>

#include <algorithm>
#include <map>
#include <vector>

namespace {

struct Record {
    int line = 0;
    int type = -1;
    quint16 offset = 0;
    QByteArray data;
};

using Image = std::map<quint32, quint8>;

// Minimal reader kept apart from the application's codec, so that a fault in one is not hidden by
// the same fault in the other. Returns false with a message on the first malformed line.
bool readRecords(const QByteArray& text, std::vector<Record>& records, QString& problem) {
    const QList<QByteArray> lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        if (line.isEmpty() && i == lines.size() - 1)
            break; // the newline after the last record
        const int n = i + 1;
        if (line.size() < 11 || line[0] != ':' || (line.size() - 1) % 2 != 0) {
            problem = QString("line %1 is not a record").arg(n);
            return false;
        }
        const QByteArray digits = line.mid(1);
        if (digits != digits.toUpper()) {
            problem = QString("line %1 has lowercase digits").arg(n);
            return false;
        }
        const QByteArray bytes = QByteArray::fromHex(digits);
        if (bytes.toHex().toUpper() != digits) {
            problem = QString("line %1 has a non-hexadecimal character").arg(n);
            return false;
        }
        const int length = quint8(bytes[0]);
        if (bytes.size() != length + 5) {
            problem = QString("line %1: length field %2 does not match").arg(n).arg(length);
            return false;
        }
        quint8 sum = 0;
        for (char b : bytes)
            sum += quint8(b);
        if (sum != 0) {
            problem = QString("line %1: bad checksum").arg(n);
            return false;
        }
        Record r;
        r.line = n;
        r.offset = quint16((quint8(bytes[1]) << 8) | quint8(bytes[2]));
        r.type = quint8(bytes[3]);
        r.data = bytes.mid(4, length);
        records.push_back(r);
    }
    return true;
}

struct Block {
    quint32 start = 0;
    std::vector<quint32> words;
};

// Cuts the image into flash-write blocks the way the upgrade does: a block starts at the next
// image byte and takes little-endian words of four consecutive addresses; it ends after 32 words,
// after the word holding the image's last byte, or after the first word missing a byte (missing
// bytes are 0). Adds 4 to bytesSent for every word.
std::vector<Block> cutBlocks(const Image& image, quint64& bytesSent) {
    std::vector<Block> blocks;
    bytesSent = 0;
    auto it = image.begin();
    while (it != image.end()) {
        Block block;
        block.start = it->first;
        quint32 address = block.start;
        for (;;) {
            quint32 word = 0;
            bool complete = true;
            for (int k = 0; k < 4; ++k) {
                if (it != image.end() && it->first == address + quint32(k)) {
                    word |= quint32(it->second) << (8 * k);
                    ++it;
                } else {
                    complete = false;
                }
            }
            block.words.push_back(word);
            bytesSent += 4;
            address += 4;
            if (block.words.size() == 32 || it == image.end() || !complete)
                break;
        }
        blocks.push_back(block);
    }
    return blocks;
}

// Contiguous address ranges [first, last] of the image.
std::vector<std::pair<quint32, quint32>> ranges(const Image& image) {
    std::vector<std::pair<quint32, quint32>> out;
    for (const auto& [address, byte] : image) {
        Q_UNUSED(byte);
        if (!out.empty() && out.back().second + 1 == address)
            out.back().second = address;
        else
            out.emplace_back(address, address);
    }
    return out;
}

} // namespace

class TstFirmwareImage : public QObject {
    Q_OBJECT

    std::vector<Record> records;
    Image image;
    quint32 entry = 0;

private slots:
    void initTestCase();
    void recordLayout();
    void upgradeBlocks();
};

void TstFirmwareImage::initTestCase() {
    QFile file(QStringLiteral(VEXTRAL_SOURCE_DIR "/firmware/Test1.hex"));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const QByteArray text = file.readAll();
    QVERIFY2(!text.contains('\r'), "line endings are LF only");
    QString problem;
    QVERIFY2(readRecords(text, records, problem), qPrintable(problem));

    // Resolve absolute addresses: each extended linear address record sets the upper 16 bits.
    quint32 upper = 0;
    for (const Record& r : records) {
        if (r.type == 4 && r.data.size() == 2) {
            upper = quint32((quint8(r.data[0]) << 8) | quint8(r.data[1])) << 16;
        } else if (r.type == 5 && r.data.size() == 4) {
            entry = (quint32(quint8(r.data[0])) << 24) | (quint32(quint8(r.data[1])) << 16) |
                    (quint32(quint8(r.data[2])) << 8) | quint32(quint8(r.data[3]));
        } else if (r.type == 0) {
            for (int k = 0; k < r.data.size(); ++k) {
                const quint32 address = upper + r.offset + quint32(k);
                QVERIFY2(image.emplace(address, quint8(r.data[k])).second,
                         qPrintable(QString("address %1 written twice").arg(address, 0, 16)));
            }
        }
    }
}

void TstFirmwareImage::recordLayout() {
    QCOMPARE(int(records.size()), 3663);

    int counts[6] = {};
    for (const Record& r : records) {
        QVERIFY2(r.type >= 0 && r.type <= 5, qPrintable(QString("line %1").arg(r.line)));
        ++counts[r.type];
    }
    QCOMPARE(counts[0], 3659);
    QCOMPARE(counts[1], 1);
    QCOMPARE(counts[2], 0);
    QCOMPARE(counts[3], 0);
    QCOMPARE(counts[4], 2);
    QCOMPARE(counts[5], 1);

    // Order: address record, its run, address record, its run, start address, end of file.
    QCOMPARE(records.front().type, 4);
    QCOMPARE(records.front().data, QByteArray::fromHex("0801"));
    QCOMPARE(records[records.size() - 2].type, 5);
    QCOMPARE(records.back().type, 1);
    QVERIFY(records.back().data.isEmpty());
    QCOMPARE(records.back().offset, quint16(0));
    std::vector<size_t> shortRecords;
    size_t secondRun = 0;
    for (size_t i = 1; i + 2 < records.size(); ++i) {
        const Record& r = records[i];
        if (r.type == 4) {
            QCOMPARE(r.data, QByteArray::fromHex("0804"));
            secondRun = i;
            continue;
        }
        QCOMPARE(r.type, 0);
        if (r.data.size() != 16) {
            QCOMPARE(r.data.size(), 8);
            shortRecords.push_back(i);
        }
    }
    // The two 8-byte records close their runs.
    QCOMPARE(int(shortRecords.size()), 2);
    QCOMPARE(shortRecords[0], secondRun - 1);
    QCOMPARE(shortRecords[1], records.size() - 3);

    using Range = std::pair<quint32, quint32>;
    const std::vector<Range> expected = {{0x08010000, 0x08013317}, {0x08040000, 0x0804B187}};
    QVERIFY(ranges(image) == expected);
    QCOMPARE(int(image.size()), 58528);

    QVERIFY(entry >= 0x08010000 && entry <= 0x08013317);

    // The contents are a pattern, not a blank fill.
    std::vector<bool> seen(256, false);
    for (const auto& entryByte : image)
        seen[entryByte.second] = true;
    QVERIFY(std::count(seen.begin(), seen.end(), true) > 100);
}

void TstFirmwareImage::upgradeBlocks() {
    quint64 sent = 0;
    const std::vector<Block> blocks = cutBlocks(image, sent);
    QCOMPARE(int(blocks.size()), 459);
    QCOMPARE(sent, quint64(58532));

    // Full blocks everywhere except where each run ends.
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (i == 102 || i == blocks.size() - 1)
            continue;
        QCOMPARE(int(blocks[i].words.size()), 32);
    }
    const Block& endOfFirst = blocks[102];
    QCOMPARE(endOfFirst.start, quint32(0x08013300));
    QCOMPARE(int(endOfFirst.words.size()), 7);
    const quint32 lastWordOfRun =
        quint32(image.at(0x08013314)) | (quint32(image.at(0x08013315)) << 8) |
        (quint32(image.at(0x08013316)) << 16) | (quint32(image.at(0x08013317)) << 24);
    QCOMPARE(endOfFirst.words[5], lastWordOfRun);
    QCOMPARE(endOfFirst.words[6], quint32(0)); // 0x08013318 lies outside the image
    QCOMPARE(blocks[103].start, quint32(0x08040000));
    QCOMPARE(blocks.back().start, quint32(0x0804B180));
    QCOMPARE(int(blocks.back().words.size()), 2);
}

QTEST_APPLESS_MAIN(TstFirmwareImage)
#include "tst_firmwareimage.moc"
