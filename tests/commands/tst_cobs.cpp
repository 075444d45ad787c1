// The command frame codec: known frames byte for byte, round trips of every record length, and
// every single-byte corruption of a frame refused by the decoder.
#include "cobs.h"

#include <QtTest>

#include <random>
#include <vector>

namespace {
using Bytes = std::vector<unsigned char>;

QByteArray Hex(const Bytes& b) {
    return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size())).toHex(' ').toUpper();
}

// The buffer starts at the worst-case size and shrinks to the length cobs_encode() returns. The
// result carries the checksum but no 00 delimiter: empty input gives 03 FF FF.
Bytes Encode(const Bytes& in) {
    Bytes out(CobsMaxEncodedSize(in.size()));
    out.resize(cobs_encode(in.data(), in.size(), out.data()));
    return out;
}

// Unlike the result of Encode(), this one ends in the 00 delimiter. A refused command has length 0
// and so gives an empty vector.
Bytes Frame(unsigned int cmd, uint8_t seq, const std::vector<int32_t>& args) {
    Bytes frame(kCommandFrameBufferSize);
    frame.resize(FrameCommand(cmd, seq, args.data(), unsigned(args.size()), frame.data()));
    return frame;
}

// Decodes a frame; empty when the decoder refuses it.
Bytes Decode(const Bytes& frame) {
    // Each COBS run costs a code byte, so the decoded data is shorter than a non-empty frame and
    // fits here. Command records have at least four bytes, so an empty result cannot be mistaken
    // for a valid one.
    Bytes out(frame.size() + 1);
    out.resize(cobs_decode(frame.data(), frame.size(), out.data()));
    return out;
}
} // namespace

class CobsTest : public QObject {
    Q_OBJECT
private slots:
    void checksum_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("expected");
        QTest::newRow("abcde") << QByteArray("abcde") << 0xC8F0;
        QTest::newRow("empty: both sums stay 0xFF") << QByteArray() << 0xFFFF;
        QTest::newRow("save-EEPROM record") << QByteArray::fromHex("0800BD0100000000") << 0xB7C6;
        // Both sums start at 0xFF and fold their carry back in: sum1 is 0xFF + 0x01 = 0x100, which
        // folds to 0x01; sum2 is 0xFF + 0x100 = 0x1FF, which folds to 0x100 and then to 0x01.
        QTest::newRow("one byte 01") << QByteArray::fromHex("01") << 0x0101;
        // Sums that are multiples of 255 go out as 0xFF, never 0x00.
        QTest::newRow("one byte 00") << QByteArray::fromHex("00") << 0xFFFF;
        QTest::newRow("one byte FF") << QByteArray::fromHex("FF") << 0xFFFF;
    }
    void checksum() {
        QFETCH(QByteArray, input);
        QFETCH(int, expected);
        QCOMPARE(int(fletcher16(reinterpret_cast<const unsigned char*>(input.constData()),
                                size_t(input.size()))),
                 expected);
    }

    // Long inputs fold many times; the result must stay congruent to the textbook sums.
    void checksumMatchesModularSums() {
        std::mt19937 random(3);
        for (size_t length : {19u, 20u, 21u, 40u, 41u, 514u, 1024u}) {
            Bytes data(length);
            for (auto& b : data)
                b = uint8_t(random() % 3 == 0 ? 0xFF : random());
            // Modulo 255 the start value counts as 0, so from the first byte on these sums lie
            // between 0 and 254, while the halves of fletcher16() lie between 1 and 255. Taking
            // those halves modulo 255 maps 0xFF to 0 and makes the two comparable.
            unsigned s1 = 0xFF, s2 = 0xFF;
            for (unsigned char b : data) {
                s1 = (s1 + b) % 255;
                s2 = (s2 + s1) % 255;
            }
            const uint16_t check = fletcher16(data.data(), data.size());
            const unsigned sum2 = check >> 8, sum1 = check & 0xFF;
            QVERIFY2(sum1 >= 1 && sum2 >= 1, qPrintable(QString::number(length)));
            QCOMPARE(sum1 % 255, s1);
            QCOMPARE(sum2 % 255, s2);
        }
    }

    void saveEEPROMFrame() {
        // The record is 08 00 BD 01 00 00 00 00 plus checksum B7 C6. Its zeros are dropped and
        // each run between them gets a code one above its length: 02 08, 03 BD 01, three empty
        // runs 01, then 03 B7 C6 and the delimiter.
        const Bytes frame = Frame(8, 0xBD, {0});
        QCOMPARE(Hex(frame), QByteArray("02 08 03 BD 01 01 01 01 03 B7 C6 00"));
        const Bytes withoutDelimiter(frame.begin(), frame.end() - 1);
        QCOMPARE(Hex(Decode(withoutDelimiter)), QByteArray("08 00 BD 01 00 00 00 00"));
        QCOMPARE(Hex(Decode(frame)), QByteArray("08 00 BD 01 00 00 00 00"));
    }

    void encodings_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("empty: the checksum alone") << QByteArray() << QByteArray("03FFFF");
        // 252 bytes and the two checksum bytes fill one run of 254: a final code 01 follows.
        QTest::newRow("252 non-zero bytes")
            << QByteArray(252, '\x11') << "FF" + QByteArray(252, '\x11').toHex() + "????01";
        QTest::newRow("leading and trailing zeros")
            << QByteArray::fromHex("000100") << QByteArray("01020103????");
    }
    void encodings() {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        const Bytes in(input.begin(), input.end());
        const Bytes out = Encode(in);
        const uint16_t check = fletcher16(in.data(), in.size());
        // QByteArray::number() drops leading zeros, so the padding matters: 00 01 00 has the
        // checksum 0x0201, which would print as "201". The full encoding of that row is 01 02 01
        // 03 02 01.
        const QByteArray checkHex = QByteArray::number(check, 16).rightJustified(4, '0');
        expected.replace("????", checkHex);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(out.data()), int(out.size())).toHex(),
                 expected.toLower());
        QVERIFY(std::find(out.begin(), out.end(), 0) == out.end());
    }

    // Every argument count, with values rich in zero bytes and runs past 254 non-zero bytes.
    void roundTripEveryLength() {
        std::mt19937 random(11);
        for (unsigned count = 0; count <= kMaxCommandArguments; ++count) {
            std::vector<int32_t> args(count);
            // Odd counts set the low bit of every argument byte, so none is zero and long records
            // need a run split at 254: 65 arguments alone are 260 bytes. Even counts clear two
            // bytes of every word.
            const bool denseRun = count % 2 == 1;
            for (auto& a : args)
                a = denseRun ? int32_t(random() | 0x01010101u) : int32_t(random() & 0xFF00FF00u);
            const unsigned cmd = 1 + random() % 16;
            const uint8_t seq = uint8_t(random());
            const Bytes frame = Frame(cmd, seq, args);
            QVERIFY(frame.size() <= CobsMaxEncodedSize(4 + 4 * count) + 1);
            QCOMPARE(frame.back(), uint8_t(0));
            QVERIFY(std::find(frame.begin(), frame.end() - 1, 0) == frame.end() - 1);

            // The record is also built without framing, so the decoded frame is checked against
            // the plain layout and not just against the codec itself.
            Bytes record(4 + 4 * count);
            QCOMPARE(BuildCommandRecord(cmd, seq, args.data(), count, record.data()),
                     record.size());
            QCOMPARE(record[0], uint8_t(cmd));
            QCOMPARE(record[2], seq);
            QCOMPARE(record[3], uint8_t(count));
            QVERIFY2(Decode(frame) == record, qPrintable(QString("count %1").arg(count)));
        }
    }

    void countAbove127Refused() {
        std::vector<int32_t> args(128, 1);
        unsigned char buffer[kCommandFrameBufferSize];
        QCOMPARE(FrameCommand(3, 1, args.data(), 128, buffer), size_t(0));
    }

    void corruptionDetected_data() {
        QTest::addColumn<QVector<int>>("args");
        QTest::newRow("save EEPROM") << QVector<int>{0};
        QTest::newRow("orientation matrix")
            << QVector<int>{32768, 0, 0, 0, -32768, 0, 0, 0, 32768, 1};
        // 70 words are 280 bytes, and the OR keeps each of them non-zero, so this frame has a run
        // that must be split.
        QVector<int> longRun(70);
        for (int i = 0; i < longRun.size(); ++i)
            longRun[i] = 0x01020304 * (i + 1) | 0x01010101;
        QTest::newRow("run longer than 254 bytes") << longRun;
    }
    // Every position, every other value: the decoder refuses the frame. The delimiter counts as
    // part of the frame.
    void corruptionDetected() {
        QFETCH(QVector<int>, args);
        const std::vector<int32_t> words(args.begin(), args.end());
        const Bytes frame = Frame(3, 0x42, words);
        const Bytes record = Decode(frame);
        // Without this check a decoder that refused everything would pass the loop below.
        QVERIFY(!record.empty());
        for (size_t pos = 0; pos < frame.size(); ++pos) {
            // The sums cannot tell 00 from FF, as the single-byte checksum rows show. Where a
            // frame byte FF becomes 00, the refusal rests on 00 being illegal before the
            // delimiter.
            for (int value = 0; value < 256; ++value) {
                if (value == frame[pos])
                    continue;
                Bytes bad = frame;
                bad[pos] = uint8_t(value);
                const Bytes decoded = Decode(bad);
                QVERIFY2(decoded.empty(),
                         qPrintable(QString("byte %1 set to %2").arg(pos).arg(value, 2, 16)));
            }
        }
    }

    void malformedRefused_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("delimiter only") << QByteArray::fromHex("00");
        // Code 05 announces four bytes, but two stand before the delimiter.
        QTest::newRow("run past the end") << QByteArray::fromHex("05080300");
        QTest::newRow("zero inside") << QByteArray::fromHex("02080003BDB7C600");
        // Code 03 announces two bytes, but a single FF stands before the delimiter.
        QTest::newRow("too short") << QByteArray::fromHex("03FF00");
    }
    void malformedRefused() {
        QFETCH(QByteArray, frame);
        unsigned char out[64];
        QCOMPARE(cobs_decode(reinterpret_cast<const unsigned char*>(frame.constData()),
                             size_t(frame.size()), out),
                 size_t(0));
    }
};

// The codec is plain functions on buffers, so no application object or event loop is needed.
QTEST_APPLESS_MAIN(CobsTest)
#include "tst_cobs.moc"
