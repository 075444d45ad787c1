// Overlay products: date-time formats, vertex and prism layouts, the record walker with both
// record formats, TFR versus airspace, the product's airspace type, record counts, NOTAM texts
// and records cut short, checked through the callbacks of a recording receiver.
#include "fisb/overlays.h"
#include "gdl90base.h"

#include <QtTest>

#include <cmath>
#include <ctime>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;
// The macro specialises a Qt template, so it has to stand at global scope, outside the unnamed
// namespace. It is what lets addColumn and QFETCH carry a byte vector through the data tables.
Q_DECLARE_METATYPE(Bytes)

namespace {

// Records every callback as one line of text.
class Recorder : public CGDL90Base, public GDL90TextHandler {
public:
    // The recorder is its own text handler, so NOTAM texts come back to HandleNOTAM below.
    // GDL90TextHandler is constructed after CGDL90Base, so the handler must not be called from
    // within the base constructor.
    Recorder() : CGDL90Base(this, 0) {}
    // Stopping here keeps the overrides and the call list alive until the threads are done; once
    // this destructor has finished, a virtual call would no longer reach Recorder.
    ~Recorder() override { StopThreads(); }
    std::vector<std::string> calls;

    // Null is tested first because a null QDateTime is also invalid. The Z is added only to UTC
    // times, so a time with the right digits but the wrong time spec still fails the text
    // comparison.
    static std::string Time(const QDateTime& t) {
        return t.isNull()    ? "null"
               : t.isValid() ? t.toString(t.timeSpec() == Qt::UTC ? "yyyy-MM-dd HH:mm'Z'"
                                                                  : "yyyy-MM-dd HH:mm")
                                   .toStdString()
                             : "invalid";
    }
    void Add(const QString& s) { calls.push_back(s.toStdString()); }
    // The id is written in hex so that its parts can be read off: the record id stands above the
    // low 24 bits and the report number below, as in 2000123 for record id 2 and report 0x123.
    void BeginTFRData(unsigned int id, QDateTime& s, QDateTime& e, int agl, int poly) override {
        Add(QString("BeginTFR %1 %2 %3 %4 %5")
                .arg(id, 0, 16)
                .arg(Time(s).c_str())
                .arg(Time(e).c_str())
                .arg(agl)
                .arg(poly));
    }
    void AddTFRPrismVertexes(unsigned int id, const LatLonAltExt* b, const LatLonAltExt* t,
                             unsigned char a) override {
        Add(Prism("TFRPrism", id, b, t, a));
    }
    void AddTFRVertex(unsigned int id, const LatLonAlt* v) override {
        Add(Vertex("TFRVertex", id, v));
    }
    void EndTFRData(unsigned int id) override { Add(QString("EndTFR %1").arg(id, 0, 16)); }
    void BeginAirspaceData(unsigned int id, QDateTime& s, QDateTime& e, int type,
                           int poly) override {
        // The line has the same shape as BeginTFR, but the fourth value is the airspace type
        // instead of the AGL flag.
        Add(QString("BeginAirspace %1 %2 %3 %4 %5")
                .arg(id, 0, 16)
                .arg(Time(s).c_str())
                .arg(Time(e).c_str())
                .arg(type)
                .arg(poly));
    }
    void AddAirspacePrismVertexes(unsigned int id, const LatLonAltExt* b, const LatLonAltExt* t,
                                  unsigned char a) override {
        Add(Prism("AirspacePrism", id, b, t, a));
    }
    void AddAirspaceVertex(unsigned int id, const LatLonAlt* v) override {
        Add(Vertex("AirspaceVertex", id, v));
    }
    void EndAirspaceData(unsigned int id) override {
        Add(QString("EndAirspace %1").arg(id, 0, 16));
    }

    // These four record nothing, so a call to one of them would go unnoticed by the comparisons in
    // this test.
    void HandleMETAR(std::string&, const char*) override {}
    void HandleTAF(std::string&, const char*) override {}
    void HandleWINDS(std::string&, const char*) override {}
    void HandlePIREP(std::string&, const char*) override {}
    void HandleNOTAM(std::string& code, const char* text) override {
        calls.push_back("NOTAM " + code + " " + text);
    }

private:
    // Latitude comes first, then longitude. Four decimals are just enough to show a single step of
    // a 19-bit coordinate: 360 / 524288 is about 0.00069 and prints as 0.0007.
    static QString Vertex(const char* what, unsigned id, const LatLonAlt* v) {
        return QString("%1 %2 %3 %4 %5")
            .arg(what)
            .arg(id, 0, 16)
            .arg(double(v->lat), 0, 'f', 4)
            .arg(double(v->lon), 0, 'f', 4)
            .arg(v->alt);
    }
    static QString Prism(const char* what, unsigned id, const LatLonAltExt* b,
                         const LatLonAltExt* t, unsigned char a) {
        return QString("%1 %2 %3,%4,%5,%6 %7,%8,%9,%10 %11")
            .arg(what)
            .arg(id, 0, 16)
            .arg(double(b->lat), 0, 'f', 4)
            .arg(double(b->lon), 0, 'f', 4)
            .arg(b->alt)
            .arg(double(b->radius), 0, 'f', 1)
            .arg(double(t->lat), 0, 'f', 4)
            .arg(double(t->lon), 0, 'f', 4)
            .arg(t->alt)
            .arg(double(t->radius), 0, 'f', 1)
            .arg(a);
    }
};

// Builds the six bytes ahead of the first record. Format and version share the first byte, and the
// record count sits in the upper half of the second, so it can be 15 at most: Header(8, 1) starts
// 0x82, 0x10. No expected result depends on the last four bytes.
Bytes Header(int format, int count, int version = 2) {
    return {uint8_t((format << 4) | version), uint8_t(count << 4), 0x11, 0x22, 0x33, 0x44};
}

// The fields of one graphic record, packed into bytes by Record(). The defaults describe a TFR
// with no times; the decoder reports a TFR only with the element flag set, object element 0 and
// object type 14, and the cases change one of these to get airspace.
struct Graphic {
    uint32_t report = 0x123;
    int year = 24;
    int recordId = 2;
    bool label = false;
    bool element = true;
    bool qualifiers = false;
    bool parameters = false;
    int objectElement = 0;
    int objectType = 14;
    // Says which times the record carries: 0 for none, 2 for an end only, 3 for a start and an
    // end. The bytes in times must match this and the format, since Record() copies them
    // unchecked.
    int applicability = 0;
    int format = 0;
    // Selects the geometry: 3 and 4 are polygons by MSL and AGL, 7 and 8 prisms by MSL and AGL.
    // Option 1 serves below as a geometry the decoder does not support.
    int option = 3;
    Bytes times;
    Bytes geometry;
    int items = 1;
    int lengthDelta = 0; // added to the record length field
};

// Appends the variable parts in the order the decoder walks them, then fills in the first three
// bytes, because the length is known only once everything else is in place.
Bytes Record(const Graphic& g) {
    Bytes r(5, 0);
    r[3] = uint8_t(g.year << 1);
    r[4] = uint8_t((g.recordId << 1) | (g.label ? 1 : 0));
    // A text label holds twelve six-bit characters, 72 bits or 9 bytes; without one the field
    // takes 2 bytes. Everything after it shifts by that difference.
    r.insert(r.end(), g.label ? 9 : 2, 0x55);
    r.push_back(uint8_t((g.element ? 0x80 : 0) | (g.qualifiers ? 0x40 : 0) |
                        (g.parameters ? 0x20 : 0) | g.objectElement));
    r.push_back(uint8_t(g.objectType << 4));
    // The optional blocks, three bytes for qualifiers and two for parameters, come before the
    // applicability byte. Their filler would show up as wrong times or geometry if the decoder
    // failed to step over them.
    if (g.qualifiers)
        r.insert(r.end(), {0xAA, 0xAA, 0xAA});
    if (g.parameters)
        r.insert(r.end(), {0xBB, 0xBB});
    // Two bits of applicability, two of time format and four of geometry option: 3, 1 and 3 give
    // 0xD3.
    r.push_back(uint8_t((g.applicability << 6) | (g.format << 4) | g.option));
    // The count is stored less one in six bits, so 1 to 64 items can be expressed and an empty
    // list cannot.
    r.push_back(uint8_t((g.items - 1) & 0x3F));
    r.insert(r.end(), g.times.begin(), g.times.end());
    r.insert(r.end(), g.geometry.begin(), g.geometry.end());
    const int length = int(r.size()) + g.lengthDelta;
    // The length has ten bits, the upper eight here and the lower two at the top of the next byte,
    // above the high six bits of the 14-bit report number. A record with one vertex and no times
    // is 17 bytes long, so report 0x123 gives 0x04, 0x41, 0x23.
    r[0] = uint8_t(length >> 2);
    r[1] = uint8_t(((length & 3) << 6) | ((g.report >> 8) & 0x3F));
    r[2] = uint8_t(g.report);
    return r;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        for (uint8_t b : p)
            out.push_back(b);
    return out;
}

// DLAC, six bits a character, for the letters, digits, space, '-' and '.' the tests use.
Bytes Dlac(const std::string& text) {
    Bytes out;
    uint32_t bits = 0;
    int n = 0;
    // A character outside the supported set is encoded as 0 without any error, so a new test text
    // needs its characters covered by the branches below.
    for (char c : text) {
        int code = 0;
        if (c >= 'A' && c <= 'Z')
            code = c - 'A' + 1;
        else if (c >= '0' && c <= '9')
            code = c - '0' + 48;
        else if (c == ' ')
            code = 32;
        else if (c == '-')
            code = 45;
        else if (c == '.')
            code = 46;
        // Bits already written out stay in the accumulator and are cut off by the uint8_t cast.
        // For "AB" the codes 1 and 2 make 0x042 in twelve bits: 0x04 goes out and four bits
        // remain.
        bits = (bits << 6) | uint32_t(code);
        n += 6;
        while (n >= 8) {
            out.push_back(uint8_t(bits >> (n - 8)));
            n -= 8;
        }
    }
    // The rest is padded with zeros on the right, so "AB" ends in 0x20. A text one character short
    // of a multiple of four leaves six padding bits, which look like one more character of code 0.
    if (n > 0)
        out.push_back(uint8_t(bits << (8 - n)));
    return out;
}

// Builds a text record: a 16-bit length that includes these five leading bytes, then a 14-bit
// report number split eight and six. Report 77 becomes 0x01, 0x34. A positive lengthDelta makes
// the record claim more bytes than it has.
Bytes Text(uint32_t report, const std::string& text, int lengthDelta = 0) {
    Bytes r{0, 0, uint8_t(report >> 6), uint8_t((report & 0x3F) << 2), 0};
    const Bytes d = Dlac(text);
    r.insert(r.end(), d.begin(), d.end());
    const int length = int(r.size()) + lengthDelta;
    r[0] = uint8_t(length >> 8);
    r[1] = uint8_t(length);
    return r;
}

// Latitude field 1 and everything else zero: the lowest latitude bit is bit 2 of the fifth byte,
// just above the two high altitude bits.
const Bytes kVertexA{0x00, 0x00, 0x00, 0x00, 0x04, 0x00};
// All 19 longitude bits set, latitude 0 and altitude field 10, which decodes to 1000.
const Bytes kVertexB{0xFF, 0xFF, 0xE0, 0x00, 0x00, 0x0A};

// Overlay times that leave out the month or day take them from the UTC date: 17 March, early
// enough that it is still the 16th where the tests run (see initTestCase).
const TimeMs march17 = QDateTime(QDate(2024, 3, 17), QTime(3, 0), Qt::UTC).toMSecsSinceEpoch();

// Each call uses a fresh Recorder, so neither calls nor kept texts carry over from one product to
// the next.
std::vector<std::string> Decode(const Bytes& product, int productId) {
    Recorder r;
    // The clock must be set before decoding, because time formats without a month or day take them
    // from it.
    r.SetClock([=] { return march17; });
    // The parameter is const; the copy gives the decoder a writable buffer and leaves the caller's
    // product untouched.
    Bytes copy = product;
    r.DecodeAerodromeAirspacePayload(copy.data(), int(copy.size()), productId);
    return r.calls;
}

using Lines = std::vector<std::string>;

} // namespace

Q_DECLARE_METATYPE(Lines)

class TestOverlays : public QObject {
    Q_OBJECT
private slots:
    // A zone eight hours west of UTC, where a time read as local would be eight hours off.
    void initTestCase() {
        // Qt Test runs initTestCase before the other slots, so every test sees this zone. POSIX
        // counts the offset as hours to add to local time to reach UTC, so a positive 8 lies west.
        qputenv("TZ", "XST8");
        // Makes the C library take up the changed variable.
        tzset();
    }

    void dateTimeFormats_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<Bytes>("bytes");
        QTest::addColumn<int>("read");
        QTest::addColumn<QString>("expected");
        // Format 0 has no time bytes, so the nines must be left unread and the count must be 0.
        QTest::newRow("0: none") << 0 << Bytes{9, 9, 9, 9} << 0 << "null";
        QTest::newRow("1: month day time") << 1 << Bytes{7, 4, 9, 5} << 4 << "2024-07-04 09:05Z";
        QTest::newRow("2: day time") << 2 << Bytes{25, 23, 59} << 3 << "2024-03-25 23:59Z";
        // The day is the sensitive part: at 03:00 UTC on the 17th it is 19:00 on the 16th in the
        // test zone, so a date taken from local time would give 2024-03-16.
        QTest::newRow("3: time") << 3 << Bytes{14, 30} << 2 << "2024-03-17 14:30Z";
        // A time that does not parse is as invalid as none; its bytes are still consumed.
        QTest::newRow("1: month 13") << 1 << Bytes{13, 1, 0, 0} << 4 << "null";
        QTest::newRow("3: hour 24") << 3 << Bytes{24, 0} << 2 << "null";
    }
    void dateTimeFormats() {
        QFETCH(int, format);
        QFETCH(Bytes, bytes);
        QFETCH(int, read);
        QFETCH(QString, expected);
        Recorder r;
        // Month and day come from the receiver's clock, read on 17 March 2024 UTC.
        r.SetClock([=] { return march17; });
        // Starts out as a valid time, so the rows expecting null prove that the decoder clears the
        // output and does not merely leave it alone.
        QDateTime out = QDateTime::currentDateTime();
        QCOMPARE(r.DecodeDateTimeFormat(24, format, bytes.data(), out), read);
        QCOMPARE(QString::fromStdString(Recorder::Time(out)), expected);
        // A null result has no meaningful time spec, so only valid times are checked for UTC.
        if (out.isValid())
            QCOMPARE(out.timeSpec(), Qt::UTC);
    }

    void vertexAndPrismLayouts() {
        LatLonAlt a = overlay::DecodeVertex(kVertexA.data());
        // QCOMPARE allows floats a relative tolerance, which shrinks to nothing at zero: the zero
        // coordinates have to come out exactly.
        QCOMPARE(a.lon, 0.0f);
        QCOMPARE(a.lat, float(360.0 / 524288));
        QCOMPARE(a.alt, 0);
        LatLonAlt b = overlay::DecodeVertex(kVertexB.data());
        QCOMPARE(b.lon, float(-360.0 / 524288)); // all ones: one step west of 0
        QCOMPARE(b.lat, 0.0f);
        QCOMPARE(b.alt, 1000);

        // Bottom longitude 0x20000, bottom latitude 0x08000 (45 degrees), top longitude
        // 0x3FFFF, top latitude 1; altitudes 3 and 4, radii 10 and 0x1FF, alpha 0x7E.
        const Bytes prism{0x80,
                          0x00,
                          0x08,
                          0x00,
                          0x0F,
                          0xFF,
                          0xFC,
                          0x00,
                          0x01,
                          uint8_t(3 << 1),
                          uint8_t(4 << 2),
                          uint8_t((10 << 1) | 1),
                          0xFF,
                          0x7E};
        LatLonAltExt bottom, top;
        unsigned char alpha = 0;
        // The four 18-bit coordinates fill the first nine bytes without gaps and so share bytes:
        // byte 2 ends the bottom longitude and begins the bottom latitude, and byte 4 does the
        // same for the bottom latitude and top longitude.
        overlay::DecodePrism(prism.data(), &bottom, &top, &alpha);
        // 0x20000 is half a turn with the top bit set: 180 less 360 gives -180, not +180.
        QCOMPARE(bottom.lon, -180.0f);
        QCOMPARE(bottom.lat, 45.0f);
        QCOMPARE(bottom.alt, 15);
        // Radii count in steps of 0.2, so 10 gives 2.0. The top radius of 0x1FF below has its
        // ninth bit in the lowest bit of byte 11, next to this one.
        QCOMPARE(bottom.radius, 2.0f);
        QCOMPARE(top.lon, float(0x3FFFF * 360.0 / 262144 - 360.0));
        QCOMPARE(top.lat, float(360.0 / 262144));
        QCOMPARE(top.alt, 2000);
        QCOMPARE(top.radius, float(511 * 0.2));
        QCOMPARE(int(alpha), 0x7E);
    }

    // Both coordinate fields are two's-complement fractions of a turn: a field f stands for
    // f x 360 / 2^bits degrees, less 360 when its top bit is set.
    void coordinates_data() {
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("field");
        QTest::addColumn<double>("degrees");
        // Vertices use 19-bit coordinates and prisms 18-bit ones; coordinates() picks the layout
        // by this number.
        for (int bits : {19, 18}) {
            const int turn = 1 << bits;
            const double step = 360.0 / turn;
            const auto row = [&](const char* name, int field, double degrees) {
                QTest::newRow(qPrintable(QString("%1 bits: %2").arg(bits).arg(name)))
                    << bits << field << degrees;
            };
            row("zero", 0, 0.0);
            row("one step east", 1, step);
            row("last east", turn / 2 - 1, 180.0 - step);
            // The first field value with its top bit set, where the sign changes; the row before
            // it is the largest positive one.
            row("180 west", turn / 2, -180.0);
            row("one step west", turn - 1, -step);
            // The angle is rounded to whole steps, and the expected value is built from the same
            // rounded count rather than from 122.28 itself. With 19 bits that is 178083 steps, so
            // the field is 524288 - 178083 = 346205.
            row("122.28 west", turn - int(std::lround(122.28 / step)),
                -double(std::lround(122.28 / step)) * step);
            row("71.016 west", turn - int(std::lround(71.016 / step)),
                -double(std::lround(71.016 / step)) * step);
        }
    }
    void coordinates() {
        QFETCH(int, bits);
        QFETCH(int, field);
        QFETCH(double, degrees);
        const auto f = uint32_t(field);
        // The third byte holds the last three longitude bits above the first five latitude bits.
        // With the same field in both places, a wrong split there upsets at least one of the two
        // results for most patterns.
        if (bits == 19) {
            // The field as longitude and as latitude of one vertex.
            const Bytes v{
                uint8_t(f >> 11), uint8_t(f >> 3),          uint8_t(((f & 7) << 5) | (f >> 14)),
                uint8_t(f >> 6),  uint8_t((f & 0x3F) << 2), 0};
            const LatLonAlt d = overlay::DecodeVertex(v.data());
            QCOMPARE(d.lon, float(degrees));
            QCOMPARE(d.lat, float(degrees));
        } else {
            // The field as bottom longitude and top latitude of one prism.
            Bytes p(14, 0);
            // The bottom longitude takes bytes 0 and 1 and the top two bits of byte 2.
            p[0] = uint8_t(f >> 10);
            p[1] = uint8_t(f >> 2);
            p[2] = uint8_t((f & 3) << 6);
            // The top latitude begins in the low two bits of byte 6. An 18-bit field shifted by 16
            // is at most 3, so it cannot spill into the top longitude above it.
            p[6] = uint8_t(f >> 16);
            p[7] = uint8_t(f >> 8);
            p[8] = uint8_t(f);
            LatLonAltExt bottom, top;
            unsigned char alpha = 0;
            overlay::DecodePrism(p.data(), &bottom, &top, &alpha);
            QCOMPARE(bottom.lon, float(degrees));
            QCOMPARE(top.lat, float(degrees));
        }
    }

    void records_data() {
        QTest::addColumn<Bytes>("product");
        QTest::addColumn<int>("productId");
        QTest::addColumn<Lines>("calls");

        // The later cases are copies of this record or of air below with a few fields changed, so
        // editing either one changes the cases derived from it.
        Graphic tfr;
        tfr.option = 4;
        tfr.items = 4;
        tfr.geometry = Cat({kVertexA, kVertexB, kVertexA, kVertexB});
        const std::string va = "0.0007 0.0000 0", vb = "0.0000 -0.0007 1000";
        QTest::newRow("TFR polygon AGL, four vertices")
            << Cat({Header(8, 1), Record(tfr)}) << 8
            << Lines{"BeginTFR 2000123 null null 1 1", "TFRVertex 2000123 " + va,
                     "TFRVertex 2000123 " + vb,        "TFRVertex 2000123 " + va,
                     "TFRVertex 2000123 " + vb,        "EndTFR 2000123"};

        Graphic times = tfr;
        times.option = 3;
        times.items = 1;
        times.geometry = kVertexB;
        times.applicability = 3;
        times.format = 1;
        // Two times of four bytes each, start before end: month, day, hour, minute.
        times.times = {5, 6, 7, 8, 12, 31, 23, 59};
        // Qualifiers, parameters and a 12-character label move the times and the geometry.
        times.qualifiers = times.parameters = times.label = true;
        QTest::newRow("start and end in format 1")
            << Cat({Header(8, 1), Record(times)}) << 8
            << Lines{"BeginTFR 2000123 2024-05-06 07:08Z 2024-12-31 23:59Z 0 1",
                     "TFRVertex 2000123 " + vb, "EndTFR 2000123"};

        // Clearing the element flag is enough to turn the same record into airspace.
        Graphic air = tfr;
        air.element = false;
        air.option = 3;
        air.items = 1;
        air.geometry = kVertexA;
        // Only an end time is present, so the start is reported as null. Day 9 at 10:11 gets its
        // month, March, from the clock.
        air.applicability = 2;
        air.format = 2;
        air.times = {9, 10, 11};
        // The product id alone decides the reported airspace type: 11 gives 0, 12 gives 1 and
        // product 8 gives 100.
        for (int id : {11, 12, 8}) {
            const int type = id == 11 ? 0 : id == 12 ? 1 : 100;
            QTest::addRow("airspace in product %d", id)
                << Cat({Header(8, 1), Record(air)}) << id
                << Lines{"BeginAirspace 2000123 null 2024-03-09 10:11Z " + std::to_string(type) +
                             " 1",
                         "AirspaceVertex 2000123 " + va, "EndAirspace 2000123"};
        }
        Graphic notTfr = tfr;
        notTfr.objectType = 13;
        notTfr.items = 1;
        notTfr.geometry = kVertexA;
        QTest::newRow("object type 13 is airspace")
            << Cat({Header(8, 1), Record(notTfr)}) << 12
            << Lines{"BeginAirspace 2000123 null null 1 1", "AirspaceVertex 2000123 " + va,
                     "EndAirspace 2000123"};
        // Goes back to the TFR object type so that the object element is the only thing left that
        // makes this airspace.
        notTfr.objectType = 14;
        notTfr.objectElement = 1;
        QTest::newRow("object element 1 is airspace")
            << Cat({Header(8, 1), Record(notTfr)}) << 12
            << Lines{"BeginAirspace 2000123 null null 1 1", "AirspaceVertex 2000123 " + va,
                     "EndAirspace 2000123"};

        Graphic prism = air;
        prism.applicability = 0;
        // With applicability 0 the decoder expects no time bytes; any left here would be read as
        // the start of the prism.
        prism.times = {};
        prism.option = 8;
        prism.geometry = Bytes(14, 0);
        prism.geometry[13] = 9;
        // All 14 report bits set together with record id 15 show in f003fff that neither number
        // runs into the other.
        prism.report = 0x3FFF;
        prism.recordId = 15;
        QTest::newRow("prism AGL")
            << Cat({Header(8, 1), Record(prism)}) << 11
            << Lines{"BeginAirspace f003fff null null 0 0",
                     "AirspacePrism f003fff 0.0000,0.0000,0,0.0 0.0000,0.0000,0,0.0 9",
                     "EndAirspace f003fff"};
        // With object type 14 still inherited, setting the flag makes the prism a TFR again.
        prism.element = true;
        prism.objectElement = 0;
        prism.option = 7;
        QTest::newRow("TFR prism MSL")
            << Cat({Header(8, 1), Record(prism)}) << 8
            << Lines{"BeginTFR f003fff null null 0 0",
                     "TFRPrism f003fff 0.0000,0.0000,0,0.0 0.0000,0.0000,0,0.0 9",
                     "EndTFR f003fff"};

        Graphic other = air;
        other.option = 1;
        Graphic second = air;
        second.report = 0x42;
        // The first three lines belong to air and the last three to second. The cases below slice
        // this list to say which of the two records must be reported.
        const Lines both{"BeginAirspace 2000123 null 2024-03-09 10:11Z 0 1",
                         "AirspaceVertex 2000123 " + va,
                         "EndAirspace 2000123",
                         "BeginAirspace 2000042 null 2024-03-09 10:11Z 0 1",
                         "AirspaceVertex 2000042 " + va,
                         "EndAirspace 2000042"};
        QTest::newRow("two records")
            << Cat({Header(8, 2), Record(air), Record(second)}) << 11 << both;
        QTest::newRow("count 1 of two") << Cat({Header(8, 1), Record(air), Record(second)}) << 11
                                        << Lines(both.begin(), both.begin() + 3);
        // The count is only an upper limit: the walk also ends when the data does.
        QTest::newRow("count 3 of two")
            << Cat({Header(8, 3), Record(air), Record(second)}) << 11 << both;
        // The unsupported record produces no Begin or End either, but its length still leads the
        // walk to the next one.
        QTest::newRow("unsupported geometry skipped")
            << Cat({Header(8, 2), Record(other), Record(second)}) << 11
            << Lines(both.begin() + 3, both.end());
        // A length of 0 would never move the walk forward, so it has to stop there, even with a
        // good record behind it.
        QTest::newRow("record length 0 ends the walk")
            << Cat({Header(8, 2), Bytes{0, 0, 0, 0}, Record(second)}) << 11 << Lines{};
        QTest::newRow("version 1 ignored") << Cat({Header(8, 1, 1), Record(air)}) << 11 << Lines{};
        QTest::newRow("header only") << Header(8, 1) << 11 << Lines{};
        QTest::newRow("record format 5") << Cat({Header(5, 1), Record(air)}) << 11 << Lines{};

        // Records cut short: a record running past the product ends the walk; geometry running
        // past its own record is left out and the next record is still reported.
        Bytes cut = Cat({Header(8, 2), Record(second), Record(air)});
        // The last record loses a byte while its length field still counts it, so it no longer
        // fits into the product.
        cut.pop_back();
        QTest::newRow("second record cut short")
            << cut << 11 << Lines(both.begin() + 3, both.end());
        Graphic overlong = air;
        overlong.items = 3; // three vertices announced, one present
        QTest::newRow("geometry past its record")
            << Cat({Header(8, 2), Record(overlong), Record(second)}) << 11
            << Lines(both.begin() + 3, both.end());
        Graphic noTimes = air;
        // Two times in format 2 need six bytes, but the record ends right after its item count.
        noTimes.applicability = 3;
        noTimes.times = {};
        noTimes.geometry = {};
        noTimes.lengthDelta = 0;
        QTest::newRow("times past the product")
            << Cat({Header(8, 1), Record(noTimes)}) << 11 << Lines{};

        // Text records.
        QTest::newRow("NOTAM to the text handler")
            << Cat({Header(2, 1), Text(77, "NOTAM-D ABCD. RWY CLSD")}) << 8
            << Lines{"NOTAM ABCD NOTAM-D ABCD. RWY CLSD"};
        // The code is four characters followed by a period in the accepted texts; here a fifth
        // letter stands in the period's place.
        QTest::newRow("five letters: no NOTAM")
            << Cat({Header(2, 1), Text(77, "NOTAM-D ABCDE")}) << 8 << Lines{};
        QTest::newRow("text ends in the code")
            << Cat({Header(2, 1), Text(77, "NOTAM-D AB")}) << 8 << Lines{};
        QTest::newRow("no space after the word")
            << Cat({Header(2, 1), Text(77, "NOTAM-FDC")}) << 8 << Lines{};
        QTest::newRow("two NOTAMs")
            << Cat({Header(2, 2), Text(1, "NOTAM-D WXYZ."), Text(2, "NOTAM-TFR 1234.5")}) << 8
            << Lines{"NOTAM WXYZ NOTAM-D WXYZ.", "NOTAM 1234 NOTAM-TFR 1234.5"};
        Bytes shortText = Text(1, "NOTAM-D WXYZ.");
        // The second record announces one byte more than the product holds and is dropped, while
        // the first is still reported.
        QTest::newRow("text record past the product")
            << Cat({Header(2, 2), Text(2, "NOTAM-D ABCD."), Text(1, "NOTAM-D WXYZ.", 1)}) << 8
            << Lines{"NOTAM ABCD NOTAM-D ABCD."};
    }
    void records() {
        QFETCH(Bytes, product);
        QFETCH(int, productId);
        QFETCH(Lines, calls);
        const Lines got = Decode(product, productId);
        // Lists the actual calls line by line before QCOMPARE fails, so that the differing one can
        // be found.
        if (got != calls) {
            for (const std::string& l : got)
                qWarning("got: %s", l.c_str());
        }
        QCOMPARE(got, calls);
    }

    void textRecordsAreKept() {
        Recorder r;
        // The middle record announces three bytes, fewer than its own five-byte head. It must
        // leave no entry behind, or the size below would not be 2.
        Bytes p = Cat({Header(2, 3), Text(5, "AIRMET TANGO"), Bytes{0, 3, 0, 0, 0},
                       Text(9, "NOTAM-D KSEA. OLD")});
        r.DecodeAerodromeAirspacePayload(p.data(), int(p.size()), 8);
        // Goes to the same receiver as the first product: the newer text must be the one held for
        // report 9, and report 5 must survive.
        Bytes q = Cat({Header(2, 1), Text(9, "NOTAM-D KSEA. NEW")});
        r.DecodeAerodromeAirspacePayload(q.data(), int(q.size()), 8);
        QCOMPARE(r.overlayTexts.size(), size_t(2));
        QCOMPARE(r.overlayTexts.at(5), std::string("AIRMET TANGO"));
        QCOMPARE(r.overlayTexts.at(9), std::string("NOTAM-D KSEA. NEW"));
    }

    // The concrete receiver takes every product without a visible effect but the texts.
    void concreteReceiverIgnoresOverlays() {
        CGDL90 gdl(0);
        Graphic g;
        g.geometry = kVertexA;
        Bytes p = Cat({Header(8, 1), Record(g)});
        gdl.DecodeAerodromeAirspacePayload(p.data(), int(p.size()), 8);
        Bytes t = Cat({Header(2, 1), Text(3, "NOTAM-D ABCD.")});
        gdl.DecodeAerodromeAirspacePayload(t.data(), int(t.size()), 8);
        QCOMPARE(gdl.overlayTexts.size(), size_t(1));
    }

    // Every prefix of a valid product decodes without reading past it (checked by the
    // sanitizers) and reports no more than the whole product does.
    void everyPrefixStaysInside() {
        Graphic g;
        g.applicability = 3;
        g.format = 1;
        g.times = {1, 2, 3, 4, 5, 6, 7, 8};
        g.items = 2;
        g.geometry = Cat({kVertexA, kVertexB});
        const Bytes whole = Cat({Header(8, 2), Record(g), Record(g)});
        // Eight calls: a Begin, two vertices and an End for each of the two records.
        const size_t all = Decode(whole, 8).size();
        for (size_t n = 0; n < whole.size(); ++n) {
            Bytes prefix(whole.begin(), whole.begin() + long(n));
            // Strictly fewer, because even a prefix lacking just the last byte cuts the second
            // record short and loses its calls.
            QVERIFY(Decode(prefix, 8).size() < all);
        }
    }
};

// Runs on QCoreApplication, so no display is needed. As the test class is declared in a .cpp file,
// its moc output has to be included below.
QTEST_GUILESS_MAIN(TestOverlays)
#include "tst_overlays.moc"
