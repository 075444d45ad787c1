// Tests of the simulated unit's command handling: the frame decoder against known frames and
// corrupt ones, each command's effect on the status messages that report it back, the retry rule,
// the fault options, and the acknowledgement delay on the injected time.
#include "commandframe.h"
#include "simtestutil.h"

#include <QtTest>

#include <random>

using namespace sim;
using namespace simtest;

namespace {

// The matrix entry that stands for one, 32768 in the expected log texts below.
constexpr int K = kMatrixOne;

// The checksum as the sender computes it: sums from 0xFF, folded after every 20 bytes and after
// the last group, then folded once more.
QByteArray foldedChecksum(const QByteArray& data) {
    // A second, independent way to the same checksum, used to build test frames and to check
    // commandChecksum. Both sums start at 0xFF rather than 0, so a sum that is a multiple of 255
    // comes out as 0xFF and neither checksum byte is ever zero.
    unsigned sum1 = 0xFF, sum2 = 0xFF;
    int inGroup = 0;
    for (char c : data) {
        sum1 = (sum1 + uint8_t(c)) & 0xFFFF;
        sum2 = (sum2 + sum1) & 0xFFFF;
        // Twenty bytes is as far as the sums may run in 16 bits. After a fold a sum is at most
        // 510; twenty bytes of 0xFF then bring sum2 to at most 510 + 20 * 510 + 255 * 210 = 64260,
        // still below 65536, so the masks above lose nothing.
        if (++inGroup == 20) {
            // Adding the high byte to the low one keeps the value modulo 255, because 256 leaves a
            // remainder of 1.
            sum1 = (sum1 & 0xFF) + (sum1 >> 8);
            sum2 = (sum2 & 0xFF) + (sum2 >> 8);
            inGroup = 0;
        }
    }
    // A last group of exactly 20 bytes was already folded in the loop.
    if (inGroup > 0) {
        sum1 = (sum1 & 0xFF) + (sum1 >> 8);
        sum2 = (sum2 & 0xFF) + (sum2 >> 8);
    }
    // One fold can still leave up to 0x1FE, which needs nine bits; the second turns that into
    // 0xFF, and the sum fits a byte.
    sum1 = (sum1 & 0xFF) + (sum1 >> 8);
    sum2 = (sum2 & 0xFF) + (sum2 >> 8);
    // The second sum goes first on the wire, the plain sum of the bytes last.
    return QByteArray().append(char(sum2)).append(char(sum1));
}

// The sender's COBS encoding: a reserved code byte, zeros replaced by codes, a new code after
// every 254 copied bytes.
QByteArray cobsEncode(const QByteArray& in) {
    // codeAt is the place of the code byte still to be filled in, and code is its value so far:
    // one more than the number of bytes copied since. The code can be written only when its run
    // ends, so a placeholder is reserved first.
    QByteArray out(1, '\0');
    int codeAt = 0;
    int code = 1;
    for (char c : in) {
        // A zero is not copied. It ends the run, and the code byte of that run tells the decoder
        // where to put the zero back.
        if (c == 0) {
            out[codeAt] = char(code);
            codeAt = out.size();
            out.append('\0');
            code = 1;
            continue;
        }
        out.append(c);
        // Code 0xFF means 254 copied bytes with no zero after them. A new code byte is reserved
        // even when the input ends here, so an input of exactly 254 non-zero bytes ends in an
        // extra 0x01.
        if (++code == 0xFF) {
            out[codeAt] = char(0xFF);
            codeAt = out.size();
            out.append('\0');
            code = 1;
        }
    }
    // Closes the last run. The decoder must not add a zero for it, as none was in the input.
    out[codeAt] = char(code);
    return out;
}

// Lays out a command record: ID in two bytes, low byte first, the sequence number, the argument
// count, then each argument as four bytes, low byte first. A count of 0 or more replaces the true
// one, for records whose count contradicts their length.
QByteArray record(int id, int seq, const QVector<qint32>& args, int count = -1) {
    QByteArray r;
    r.append(char(id & 0xFF)).append(char((id >> 8) & 0xFF)).append(char(seq));
    r.append(char(count < 0 ? args.size() : count));
    for (qint32 a : args) {
        for (int i = 0; i < 4; ++i)
            r.append(char((quint32(a) >> (8 * i)) & 0xFF));
    }
    return r;
}

// The checksum is taken over the plain record and encoded along with it. After the encoding no
// zero is left inside, so the one appended here can only be the delimiter.
QByteArray frameOf(const QByteArray& rec) {
    return cobsEncode(rec + foldedChecksum(rec)) + QByteArray(1, '\0');
}

QByteArray frame(int id, int seq, const QVector<qint32>& args) {
    return frameOf(record(id, seq, args));
}

DecodedCommand decode(const QByteArray& d) {
    return decodeCommandFrame(reinterpret_cast<const uint8_t*>(d.constData()), size_t(d.size()));
}

// Decodes to 08 00 BD 01 00 00 00 00 B7 C6: command 8, sequence 0xBD (189), one argument of 0, and
// the checksum. Code 02 covers the 08 and the zero after it, 03 covers BD 01 and the next zero,
// the three 01 codes are the remaining zeros, and the last 03 covers B7 C6.
const QByteArray kSaveFrame = QByteArray::fromHex("020803BD0101010103B7C600");

// Passes datagrams straight to the unit, without a socket. The sender address and port given here
// appear in the warnings that badCommandsAreLoggedAndIgnored expects.
struct CommandHarness : Harness {
    explicit CommandHarness(const SimConfig& c = configWith()) : Harness(c) {}
    void send(const QByteArray& datagram) {
        unit.handleIncoming(datagram, QHostAddress::LocalHost, 43211);
    }
    // The acknowledgement byte of each AHRS status message sent from datagram index `from` on.
    QVector<int> acksSince(int from) const {
        // The index lets a test look at one step alone: it notes the datagram count, acts, and
        // asks for what came after. Datagrams with a bad CRC or of another kind are passed over,
        // so an empty result means that nothing was acknowledged.
        QVector<int> out;
        for (int i = from; i < datagrams.size(); ++i) {
            const Unframed u = unframe(datagrams[i]);
            if (u.crcOk && kindOf(u.message) == MsgKind::AhrsStatus)
                out.append(uint8_t(u.message[2]));
        }
        return out;
    }
};

} // namespace

// Lets FrameError be a column type in the test data tables. The macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(sim::FrameError)

class TestSimCommands : public QObject {
    Q_OBJECT
private slots:
    void checksumMatchesFoldedSums();
    void decodesFrames_data();
    void decodesFrames();
    void rejectsBadFrames_data();
    void rejectsBadFrames();
    void everySingleByteChangeIsRejected();
    void commandEffects_data();
    void commandEffects();
    void badCommandsAreLoggedAndIgnored_data();
    void badCommandsAreLoggedAndIgnored();
    void retryRule_data();
    void retryRule();
    void faultOptions_data();
    void faultOptions();
    void ackDelay_data();
    void ackDelay();
};

void TestSimCommands::checksumMatchesFoldedSums() {
    const auto sums = [](const QByteArray& d) {
        const auto c =
            commandChecksum(reinterpret_cast<const uint8_t*>(d.constData()), size_t(d.size()));
        return QByteArray().append(char(c.first)).append(char(c.second));
    };
    // By hand: the letters add up to 495, which is 240 or F0 modulo 255; the running totals 97,
    // 195, 294, 394 and 495 add up to 1475, which is 200 or C8.
    QCOMPARE(sums("abcde").toHex(), QByteArray("c8f0"));
    QCOMPARE(sums(QByteArray::fromHex("0800BD0100000000")).toHex(), QByteArray("b7c6"));
    // With no bytes at all the two sums keep their starting value of 0xFF.
    QCOMPARE(sums(QByteArray()).toHex(), QByteArray("ffff"));
    // Multiples of 255 in either sum go out as 0xFF, whatever the group boundaries.
    for (int n : {1, 19, 20, 21, 40, 255, 510, 514})
        QCOMPARE(sums(QByteArray(n, char(0xFF))), foldedChecksum(QByteArray(n, char(0xFF))));
    // A fixed seed gives the same inputs on every run, so a failure can be repeated. The lengths
    // go from 0 to 529 bytes, beyond the 512 of a record with 127 arguments.
    std::mt19937 gen(11);
    for (int n = 0; n < 600; ++n) {
        QByteArray d(n % 530, '\0');
        for (char& c : d)
            c = char(gen() % (n % 3 == 0 ? 2 : 256)); // some inputs nearly all zeros
        QCOMPARE(sums(d).toHex(), foldedChecksum(d).toHex());
    }
}

void TestSimCommands::decodesFrames_data() {
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("seq");
    QTest::addColumn<QVector<qint32>>("args");
    QTest::newRow("save EEPROM") << kSaveFrame << 8 << 0xBD << QVector<qint32>{0};
    QTest::newRow("the same, encoded here")
        << frame(8, 0xBD, {0}) << 8 << 0xBD << QVector<qint32>{0};
    const QVector<qint32> matrix{0, K, 0, 0, 0, -K, -K, 0, 0, 1};
    QTest::newRow("orientation, negative words") << frame(3, 189, matrix) << 3 << 189 << matrix;
    // The ID uses both of its bytes with different values, so swapping them would show.
    QTest::newRow("no arguments") << frame(0x0201, 1, {}) << 0x0201 << 1 << QVector<qint32>{};
    // 4 + 62 × 4 record bytes and the checksum: 254 non-zero bytes, one full run and a 0x01.
    const QVector<qint32> fives(62, 0x05050505);
    const QByteArray run = frame(0x0505, 5, fives);
    // Code FF, 254 bytes, the extra 01 and the delimiter make 257. These checks confirm that the
    // row really holds a full run, without a zero that would split it.
    QCOMPARE(run.size(), 257);
    QCOMPARE(uint8_t(run[0]), uint8_t(0xFF));
    QCOMPARE(uint8_t(run[255]), uint8_t(0x01));
    QTest::newRow("a full run of 254") << run << 0x0505 << 5 << fives;
    // The largest count the decoder takes: an address, a word count of 125 and that many words.
    // The highest product, 124 * 0x01010101, stays below 0x7FFFFFFF, so the arithmetic does not
    // overflow and every word comes out negative.
    QVector<qint32> flash{0x08004000, 125};
    for (int i = 0; i < 125; ++i)
        flash.append(i * 0x01010101 - 0x7FFFFFFF);
    QTest::newRow("127 arguments") << frame(13, 255, flash) << 13 << 255 << flash;
}

void TestSimCommands::decodesFrames() {
    QFETCH(QByteArray, datagram);
    QFETCH(int, id);
    QFETCH(int, seq);
    QFETCH(QVector<qint32>, args);
    const DecodedCommand d = decode(datagram);
    QCOMPARE(d.error, FrameError::None);
    QCOMPARE(int(d.record.id), id);
    QCOMPARE(int(d.record.sequence), seq);
    QCOMPARE(QVector<qint32>(d.record.arguments.begin(), d.record.arguments.end()), args);
}

void TestSimCommands::rejectsBadFrames_data() {
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<FrameError>("error");
    QTest::newRow("empty") << QByteArray() << FrameError::Empty;
    QTest::newRow("no delimiter") << kSaveFrame.chopped(1) << FrameError::NoDelimiter;
    QTest::newRow("two frames") << kSaveFrame + kSaveFrame << FrameError::ZeroInside;
    QTest::newRow("leading delimiter")
        << QByteArray(1, '\0') + kSaveFrame << FrameError::ZeroInside;
    // The last code is 04 and so promises three bytes, but only B7 C6 are left before the
    // delimiter.
    QTest::newRow("last code overruns")
        << QByteArray::fromHex("020803BD0101010104B7C600") << FrameError::BadCode;
    QTest::newRow("full-run code at the end")
        << QByteArray::fromHex("020803BD01010101FFB7C600") << FrameError::BadCode;
    QTest::newRow("checksum high byte")
        << QByteArray::fromHex("020803BD0101010103B8C600") << FrameError::BadChecksum;
    QTest::newRow("checksum low byte")
        << QByteArray::fromHex("020803BD0101010103B7C700") << FrameError::BadChecksum;
    QTest::newRow("argument byte")
        << QByteArray::fromHex("020803BD0102010103B7C600") << FrameError::BadChecksum;
    // FF FF is the right checksum for an empty record, so this frame passes the checksum and has
    // to be refused for its length.
    QTest::newRow("checksum alone") << QByteArray::fromHex("03FFFF00") << FrameError::TooShort;
    QTest::newRow("delimiter alone") << QByteArray(1, '\0') << FrameError::TooShort;
    // The checksum is computed after the count was changed and is therefore valid. Only the
    // comparison of count and length can refuse this record, and the same holds for the trailing
    // bytes below.
    QTest::newRow("count above the arguments")
        << frameOf(record(5, 1, {7}, 2)) << FrameError::LengthMismatch;
    QTest::newRow("trailing bytes")
        << frameOf(record(5, 1, {7}) + QByteArray("xy")) << FrameError::LengthMismatch;
    // All 128 arguments are really there, so the length agrees with the count and the limit of 127
    // alone is tested.
    QTest::newRow("count 128") << frameOf(record(13, 1, QVector<qint32>(128, 1)))
                               << FrameError::BadCount;
}

void TestSimCommands::rejectsBadFrames() {
    QFETCH(QByteArray, datagram);
    QFETCH(FrameError, error);
    const DecodedCommand d = decode(datagram);
    QCOMPARE(d.error, error);
    // A refused frame has to come with a text for the log and must leave no arguments behind that
    // a caller could take for a command.
    QVERIFY(!d.detail.empty());
    QVERIFY(d.record.arguments.empty());
}

// Tries all 255 other values at each of the 12 positions, 3060 frames in all, so code bytes and
// the delimiter are covered as well as data. Which error is reported does not matter here.
void TestSimCommands::everySingleByteChangeIsRejected() {
    for (int i = 0; i < kSaveFrame.size(); ++i) {
        for (int v = 0; v < 256; ++v) {
            if (char(v) == kSaveFrame[i])
                continue;
            QByteArray bad = kSaveFrame;
            bad[i] = char(v);
            QVERIFY2(decode(bad).error != FrameError::None, qPrintable(bad.toHex(' ')));
        }
    }
}

void TestSimCommands::commandEffects_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QVector<qint32>>("args");
    QTest::addColumn<QVector<int>>("matrix");
    QTest::addColumn<QVector<int>>("accelBias");
    QTest::addColumn<QVector<int>>("gyroBias");
    QTest::addColumn<int>("input");
    QTest::addColumn<QString>("log");
    // Every row starts from a unit mounted at orientation 1 with some biases, input 0.
    const QVector<int> m0{0, K, 0, -K, 0, 0, 0, 0, K};
    // The starting matrix and biases are written out again at the top of commandEffects; change
    // both together, or rows that expect a setting untouched will fail.
    const QVector<int> a0{11, -12, 13};
    const QVector<int> g0{-21, 22, -23};
    const QVector<int> side{0, K, 0, 0, 0, -K, -K, 0, 0};
    QTest::newRow("3 mounting matrix")
        << 3 << QVector<qint32>{0, K, 0, 0, 0, -K, -K, 0, 0, 1} << side << a0 << g0 << 0
        << "command 3 seq 42 args [0, 32768, 0, 0, 0, -32768, -32768, 0, 0, 1]: orientation "
           "matrix set, flag 1";
    // A turn of about one degree around the second axis: 32763 / 32768 is close to cos 1° and 571
    // / 32768 to sin 1°. It shows that entries other than 0 and plus or minus one pass through
    // unrounded.
    const QVector<int> fine{32763, 0, 571, 0, K, 0, -571, 0, 32763};
    QTest::newRow("3 fine alignment")
        << 3 << QVector<qint32>{32763, 0, 571, 0, K, 0, -571, 0, 32763, 0} << fine << a0 << g0 << 0
        << "command 3 seq 42 args [32763, 0, 571, 0, 32768, 0, -571, 0, 32763, 0]: orientation "
           "matrix set, flag 0";
    QTest::newRow("4 default matrix")
        << 4 << QVector<qint32>{0} << QVector<int>{K, 0, 0, 0, K, 0, 0, 0, K} << a0 << g0 << 0
        << "command 4 seq 42 args [0]: orientation matrix back to the default";
    QTest::newRow("5 accel X") << 5 << QVector<qint32>{100} << m0 << QVector<int>{100, -12, 13}
                               << g0 << 0
                               << "command 5 seq 42 args [100]: accelerometer X bias set to 100";
    QTest::newRow("6 accel Y") << 6 << QVector<qint32>{-200} << m0 << QVector<int>{11, -200, 13}
                               << g0 << 0
                               << "command 6 seq 42 args [-200]: accelerometer Y bias set to -200";
    // The biases are reported in 16 bits, so 40000 is held at 32767 and does not wrap round to
    // -25536. The log names both values. The gyro Z row does the same at the lower end.
    QTest::newRow("7 accel Z, beyond 16 bits")
        << 7 << QVector<qint32>{40000} << m0 << QVector<int>{11, -12, 32767} << g0 << 0
        << "command 7 seq 42 args [40000]: accelerometer Z bias set to 32767 (40000 does not fit "
           "16 bits)";
    // Saving changes no reported setting; the log line lists everything that was saved.
    QTest::newRow("8 save") << 8 << QVector<qint32>{0} << m0 << a0 << g0 << 0
                            << "command 8 seq 42 args [0]: settings saved: orientation matrix "
                               "[0, 32768, 0, -32768, 0, 0, 0, 0, 32768], accelerometer bias "
                               "[11, -12, 13], gyro bias [-21, 22, -23], 1090 input 0";
    QTest::newRow("9 gyro X") << 9 << QVector<qint32>{7} << m0 << a0 << QVector<int>{7, 22, -23}
                              << 0 << "command 9 seq 42 args [7]: gyro X bias set to 7";
    QTest::newRow("10 gyro Y") << 10 << QVector<qint32>{-7} << m0 << a0
                               << QVector<int>{-21, -7, -23} << 0
                               << "command 10 seq 42 args [-7]: gyro Y bias set to -7";
    QTest::newRow("11 gyro Z, below 16 bits")
        << 11 << QVector<qint32>{-99999} << m0 << a0 << QVector<int>{-21, 22, -32768} << 0
        << "command 11 seq 42 args [-99999]: gyro Z bias set to -32768 (-99999 does not fit 16 "
           "bits)";
    QTest::newRow("16 the 978 input") << 16 << QVector<qint32>{1} << m0 << a0 << g0 << 1
                                      << "command 16 seq 42 args [1]: 1090 input set to 1, the "
                                         "978 input";
    // A value out of range leaves the input alone, yet the command still counts as accepted and is
    // acknowledged, as commandEffects checks for every row. The boot switch rows out of order
    // behave the same way.
    QTest::newRow("16 out of range") << 16 << QVector<qint32>{5} << m0 << a0 << g0 << 0
                                     << "command 16 seq 42 args [5]: 1090 input 5 is neither 0 "
                                        "nor 1, left at 0";
    // In its application the unit counts the boot switch's steps; the flash commands are the
    // boot image's (tst_simflash).
    QTest::newRow("2 boot switch") << 2 << QVector<qint32>{0} << m0 << a0 << g0 << 0
                                   << "command 2 seq 42 args [0]: boot switch step 1 of 4";
    QTest::newRow("14 boot switch") << 14 << QVector<qint32>{0} << m0 << a0 << g0 << 0
                                    << "command 14 seq 42 args [0]: boot switch out of order or "
                                       "too fast: the switch starts again";
    QTest::newRow("15 last step") << 15 << QVector<qint32>{1} << m0 << a0 << g0 << 0
                                  << "command 15 seq 42 args [1]: boot switch out of order or "
                                     "too fast: the switch starts again";
}

void TestSimCommands::commandEffects() {
    QFETCH(int, id);
    QFETCH(QVector<qint32>, args);
    QFETCH(QVector<int>, matrix);
    QFETCH(QVector<int>, accelBias);
    QFETCH(QVector<int>, gyroBias);
    QFETCH(int, input);
    QFETCH(QString, log);
    CommandHarness h(configWith(10, Scenario::Level));
    h.unit.state().orientationMatrix = {0, K, 0, -K, 0, 0, 0, 0, K};
    h.unit.state().accelBias = {11, -12, 13};
    h.unit.state().gyroBias = {-21, 22, -23};
    h.tick(0);
    // This has to come before the command is sent. Qt then swallows the message, and fails the
    // test if that exact text never appears.
    QTest::ignoreMessage(QtInfoMsg, qPrintable(log));
    h.send(frame(id, 42, args));
    // Acknowledged at once, before any further tick, with the input as it now is.
    const QList<QByteArray> ack = h.messages(MsgKind::AhrsStatus);
    QCOMPARE(ack.size(), 1);
    QCOMPARE(int(uint8_t(ack[0][2])), 42);
    QCOMPARE(int(uint8_t(ack[0][6])), input);
    QCOMPARE(h.unit.stats().commandsAccepted, quint64(1));

    h.run(1000, 100, 100);
    const QList<QByteArray> status = h.messages(MsgKind::UnitStatus);
    QCOMPARE(status.size(), 1);
    const QByteArray& s = status[0];
    // The matrix takes nine 4-byte words from offset 33 and ends at 69, where the three 2-byte
    // accelerometer biases start; the gyro biases follow at 75.
    for (int i = 0; i < 9; ++i)
        QCOMPARE(le32s(s, 33 + 4 * i), matrix[i]);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(le16s(s, 69 + 2 * i), accelBias[i]);
        QCOMPARE(le16s(s, 75 + 2 * i), gyroBias[i]);
    }
    const QList<QByteArray> periodic = h.messages(MsgKind::AhrsStatus);
    // The list still holds the acknowledgement sent at once, so the periodic message is the second
    // entry. It has to repeat the same sequence number and input.
    QCOMPARE(periodic.size(), 2);
    QCOMPARE(int(uint8_t(periodic[1][2])), 42);
    QCOMPARE(int(uint8_t(periodic[1][6])), input);
}

void TestSimCommands::badCommandsAreLoggedAndIgnored_data() {
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("warning");
    QTest::newRow("bad checksum")
        << QByteArray::fromHex("020803BD0101010103B7C700")
        << "rejected command frame from 127.0.0.1:43211: checksum B7 C7, expected B7 C6 (12 bytes: "
           "02 08 03 bd 01 01 01 01 03 b7 c7 00)";
    QTest::newRow("no delimiter")
        << QByteArray::fromHex("020803BD0101010103B7C6")
        << "rejected command frame from 127.0.0.1:43211: last byte is 0xC6, not the 0x00 delimiter "
           "(11 bytes: 02 08 03 bd 01 01 01 01 03 b7 c6)";
    QTest::newRow("bad code")
        << QByteArray::fromHex("020803BD0101010104B7C600")
        << "rejected command frame from 127.0.0.1:43211: code byte 0x04 at byte 8 runs past the "
           "end of the 11 encoded bytes (12 bytes: 02 08 03 bd 01 01 01 01 04 b7 c6 00)";
    // From here on the frames decode without error. They are refused afterwards, for their ID or
    // their arguments, and the warning names the command instead of listing the bytes.
    QTest::newRow("unknown ID") << frame(17, 9, {0})
                                << "command 17 seq 9 args [0]: not accepted: unknown command ID";
    QTest::newRow("wrong argument count")
        << frame(3, 9, {K, 0, 0, 0, K, 0, 0, 0, K})
        << "command 3 seq 9 args [32768, 0, 0, 0, 32768, 0, 0, 0, 32768]: not accepted: "
           "orientation matrix takes 10 arguments";
    // The word count says 3 but only two words follow it.
    QTest::newRow("flash write count")
        << frame(13, 9, {0, 3, 1, 2})
        << "command 13 seq 9 args [0, 3, 1, 2]: not accepted: write flash takes an address, a "
           "word count n and n words";
}

void TestSimCommands::badCommandsAreLoggedAndIgnored() {
    QFETCH(QByteArray, datagram);
    QFETCH(QString, warning);
    CommandHarness h;
    h.tick(0);
    // A copy of the state, taken to show that the refused command changed neither the matrix nor
    // the acknowledged sequence.
    const UnitState before = h.unit.state();
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    h.send(datagram);
    // A refused command gets no answer at all; the sender can tell only by the missing
    // acknowledgement.
    QVERIFY(h.datagrams.isEmpty());
    QCOMPARE(h.unit.stats().commandsRejected, quint64(1));
    QCOMPARE(h.unit.stats().commandsAccepted, quint64(0));
    QVERIFY(h.unit.state().orientationMatrix == before.orientationMatrix);
    QCOMPARE(h.unit.state().ackSequence, before.ackSequence);
    // A good frame afterwards is carried out as usual.
    h.send(frame(5, 10, {3}));
    QCOMPARE(h.acksSince(0), QVector<int>{10});
    QCOMPARE(int(h.unit.state().accelBias[0]), 3);
}

void TestSimCommands::retryRule_data() {
    // Each step sends command id with sequence seq and one argument; ack is the sequence number
    // that the AHRS status sent at once carries, or -1 when none is sent.
    QTest::addColumn<QVector<int>>("ids");
    QTest::addColumn<QVector<int>>("seqs");
    QTest::addColumn<QVector<int>>("args");
    QTest::addColumn<QVector<int>>("acks");
    QTest::addColumn<QVector<int>>("biases"); // accelerometer X bias after each step
    // The second command has the sequence of the first and so is taken for a retry: it is
    // acknowledged with 10 again, but its argument 200 is not applied and the bias stays 100.
    QTest::newRow("retry acknowledged, not applied")
        << QVector<int>{5, 5} << QVector<int>{10, 10} << QVector<int>{100, 200}
        << QVector<int>{10, 10} << QVector<int>{100, 100};
    QTest::newRow("next sequence applied")
        << QVector<int>{5, 5} << QVector<int>{10, 11} << QVector<int>{100, 200}
        << QVector<int>{10, 11} << QVector<int>{100, 200};
    // Only the last command is remembered. Once 11 has been carried out, 10 no longer counts as a
    // retry and sets the bias to 300.
    QTest::newRow("older sequence again is a new command")
        << QVector<int>{5, 5, 5} << QVector<int>{10, 11, 10} << QVector<int>{100, 200, 300}
        << QVector<int>{10, 11, 10} << QVector<int>{100, 200, 300};
    // The status reports sequence 0 before any command has come. A first command numbered 0 must
    // still be applied, so the reported number alone cannot decide what is a retry.
    QTest::newRow("first command may carry the reported sequence")
        << QVector<int>{5} << QVector<int>{0} << QVector<int>{50} << QVector<int>{0}
        << QVector<int>{50};
    // The unknown command 17 does not replace 10 as the last sequence, so the third step is still
    // a retry and its 200 is not applied.
    QTest::newRow("a refused command between is no last command")
        << QVector<int>{5, 17, 5} << QVector<int>{10, 11, 10} << QVector<int>{100, 0, 200}
        << QVector<int>{10, -1, 10} << QVector<int>{100, 100, 100};
    // ID 0 stands for a restart of the unit, which forgets its last command.
    QTest::newRow("after a restart the same sequence is a new command")
        << QVector<int>{5, 0, 5} << QVector<int>{10, 0, 10} << QVector<int>{100, 0, 200}
        << QVector<int>{10, -1, 10} << QVector<int>{100, 100, 200};
    // The sequence number alone marks a retry, whatever the ID: command 6 with 255 is acknowledged
    // but has no effect. Sequence 0 after 255 is the sender's counter wrapping round and is a new
    // command.
    QTest::newRow("retry of another ID with that sequence")
        << QVector<int>{5, 6, 5} << QVector<int>{255, 255, 0} << QVector<int>{100, 9, 200}
        << QVector<int>{255, 255, 0} << QVector<int>{100, 100, 200};
}

void TestSimCommands::retryRule() {
    QFETCH(QVector<int>, ids);
    QFETCH(QVector<int>, seqs);
    QFETCH(QVector<int>, args);
    QFETCH(QVector<int>, acks);
    QFETCH(QVector<int>, biases);
    CommandHarness h;
    h.tick(0);
    for (int i = 0; i < ids.size(); ++i) {
        const int before = h.datagrams.size();
        if (ids[i] == 0) {
            h.unit.restart();
            // A restart sends nothing by itself, and the bias set earlier outlives it, although
            // the last sequence is forgotten.
            QCOMPARE(h.datagrams.size(), before);
            QCOMPARE(int(h.unit.state().accelBias[0]), biases[i]); // settings stay
            continue;
        }
        if (ids[i] == 17)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("not accepted"));
        h.send(frame(ids[i], seqs[i], {args[i]}));
        QCOMPARE(h.acksSince(before), acks[i] < 0 ? QVector<int>{} : QVector<int>{acks[i]});
        QCOMPARE(int(h.unit.state().accelBias[0]), biases[i]);
    }
    // Command 6 never took effect when it came as a retry.
    QCOMPARE(int(h.unit.state().accelBias[1]), 0);
}

void TestSimCommands::faultOptions_data() {
    QTest::addColumn<int>("ignoreEvery");
    QTest::addColumn<bool>("neverAck");
    QTest::addColumn<QVector<int>>("seqs"); // command 5 with argument 10 × seq
    QTest::addColumn<QVector<int>>("acks");
    QTest::addColumn<QVector<int>>("biases");
    QTest::newRow("no fault") << 0 << false << QVector<int>{1, 2, 3, 4, 5, 6}
                              << QVector<int>{1, 2, 3, 4, 5, 6}
                              << QVector<int>{10, 20, 30, 40, 50, 60};
    // Commands 3 and 6 are dropped: no acknowledgement, and the bias keeps the value of the
    // command before.
    QTest::newRow("every 3rd ignored")
        << 3 << false << QVector<int>{1, 2, 3, 4, 5, 6} << QVector<int>{1, 2, -1, 4, 5, -1}
        << QVector<int>{10, 20, 20, 40, 50, 50};
    QTest::newRow("every one ignored")
        << 1 << false << QVector<int>{1, 2, 3} << QVector<int>{-1, -1, -1} << QVector<int>{0, 0, 0};
    // Without acknowledgement nothing is carried out either, so the bias stays 0 and all four
    // commands count as ignored, the repeated one included.
    QTest::newRow("never ack") << 0 << true << QVector<int>{1, 2, 2, 3}
                               << QVector<int>{-1, -1, -1, -1} << QVector<int>{0, 0, 0, 0};
    // Repeats count towards the interval too. The second and fourth frames are dropped; the repeat
    // of sequence 2 arrives as the third and is applied as new, because an ignored command is not
    // remembered as the last one.
    QTest::newRow("every 2nd ignored, retries get through")
        << 2 << false << QVector<int>{1, 2, 2, 3, 3} << QVector<int>{1, -1, 2, -1, 3}
        << QVector<int>{10, 10, 20, 20, 30};
}

void TestSimCommands::faultOptions() {
    QFETCH(int, ignoreEvery);
    QFETCH(bool, neverAck);
    QFETCH(QVector<int>, seqs);
    QFETCH(QVector<int>, acks);
    QFETCH(QVector<int>, biases);
    SimConfig c = configWith();
    c.ignoreEvery = ignoreEvery;
    c.neverAck = neverAck;
    CommandHarness h(c);
    h.tick(0);
    // The value the status carries while no command has been acknowledged, and so the one expected
    // when all of them were ignored.
    int lastAck = 0;
    for (int i = 0; i < seqs.size(); ++i) {
        const int before = h.datagrams.size();
        if (acks[i] < 0)
            QTest::ignoreMessage(
                QtInfoMsg,
                qPrintable(QStringLiteral("command 5 seq %1 args [%2]: %3")
                               .arg(seqs[i])
                               .arg(10 * seqs[i])
                               .arg(neverAck ? "not accepted, the unit accepts "
                                               "no command"
                                             : QStringLiteral("ignored, as one command in "
                                                              "every %1 is")
                                                   .arg(ignoreEvery))));
        h.send(frame(5, seqs[i], {10 * seqs[i]}));
        QCOMPARE(h.acksSince(before), acks[i] < 0 ? QVector<int>{} : QVector<int>{acks[i]});
        QCOMPARE(int(h.unit.state().accelBias[0]), biases[i]);
        if (acks[i] >= 0)
            lastAck = acks[i];
    }
    // In these rows -1 always stands for an ignored command, so their number is the expected
    // counter.
    QCOMPARE(h.unit.stats().commandsIgnored, quint64(std::count(acks.begin(), acks.end(), -1)));
    // The periodic status reports the last acknowledged command only.
    const int before = h.datagrams.size();
    h.run(1000, 100, 100);
    QCOMPARE(h.acksSince(before), QVector<int>{lastAck});
}

void TestSimCommands::ackDelay_data() {
    QTest::addColumn<int>("delay");
    QTest::addColumn<QList<qint64>>("commandAt"); // command 5, sequences 1, 2, ... (2 a retry
                                                  // of 1 when retry is set)
    QTest::addColumn<bool>("retry");
    QTest::addColumn<QList<qint64>>("ackAt");
    QTest::newRow("at once") << 0 << QList<qint64>{1030} << false << QList<qint64>{1030};
    QTest::newRow("250 ms") << 250 << QList<qint64>{1030} << false << QList<qint64>{1280};
    // The delay spans the status message at 2000 ms, which must still report 0: a periodic message
    // may not give away an acknowledgement that is still waiting.
    QTest::newRow("past the next status")
        << 1500 << QList<qint64>{1030} << false << QList<qint64>{2530};
    // The retry is not merged with the waiting command: it gets its own acknowledgement 250 ms
    // after it arrived, at 1380.
    QTest::newRow("retry while waiting")
        << 250 << QList<qint64>{1030, 1130} << true << QList<qint64>{1280, 1380};
    // Both acknowledgements wait at the same time, and each keeps its own sequence: 1 at 1430 and
    // 2 at 1530, although command 2 had already arrived by then.
    QTest::newRow("two commands in flight")
        << 400 << QList<qint64>{1030, 1130} << false << QList<qint64>{1430, 1530};
}

void TestSimCommands::ackDelay() {
    QFETCH(int, delay);
    QFETCH(QList<qint64>, commandAt);
    QFETCH(bool, retry);
    QFETCH(QList<qint64>, ackAt);
    SimConfig c = configWith();
    c.ackDelayMs = delay;
    CommandHarness h(c);
    QList<QPair<qint64, int>> sent; // extra AHRS status messages: time and sequence reported
    int next = 0;
    // Steps of one millisecond let the acknowledgement times be compared exactly. The command
    // times and delays are chosen so that no acknowledgement falls on a whole second, where it
    // would be taken for a periodic message.
    for (qint64 t = 0; t <= 3000; ++t) {
        const int before = h.datagrams.size();
        h.tick(t);
        if (next < commandAt.size() && commandAt[next] == t) {
            // In the retry row both commands carry sequence 1 with different arguments, so the
            // bias has to stay at 10 after the second.
            const int seq = retry ? 1 : next + 1;
            h.send(frame(5, seq, {10 * (next + 1)}));
            // The effect comes at once, only the acknowledgement waits.
            QCOMPARE(int(h.unit.state().accelBias[0]), retry ? 10 : 10 * (next + 1));
            ++next;
        }
        const QVector<int> acks = h.acksSince(before);
        // Periodic status messages go out on whole seconds; anything else is an acknowledgement.
        for (int a : acks) {
            if (t % 1000 != 0)
                sent.append({t, a});
            else
                QCOMPARE(a, t >= ackAt.first() ? int(h.unit.state().ackSequence) : 0);
        }
    }
    QList<QPair<qint64, int>> expected;
    for (int i = 0; i < ackAt.size(); ++i)
        expected.append({ackAt[i], retry ? 1 : i + 1});
    QCOMPARE(sent, expected);
}

QTEST_GUILESS_MAIN(TestSimCommands)
#include "tst_simcommands.moc"
