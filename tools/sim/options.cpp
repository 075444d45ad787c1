// vextral-sim's command line: the options and their help texts, and every value checked as it
// is read into the run's record; a bad one ends the program with exit code 2.
#include "options.h"

#include "es1090.h"
#include "flightpaths.h"
#include "scenario.h"

#include <QCommandLineParser>
#include <QFile>
#include <QHostInfo>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace sim {
namespace {

// Turns the argument list into a RunOptions: the options are declared to a QCommandLineParser,
// then copied one after another into the record, whose SimConfig part describes the unit. The
// helpers fetch an option's text by name, convert it and hand a failure to failUsage, which does
// not come back, so their callers carry no error path. Numeric options with a default in the table
// are read unconditionally; those without one are read only behind isSet, because their empty text
// would not convert. The order counts: the scenario is settled before the rates that depend on it,
// the host before --bind, and --replay before --speed and --utc.
constexpr int kBadUsage = 2;
// The [[noreturn]] is relied on: code after a call takes the value as good, and resolveHost ends
// in such a call without a return. std::exit does not unwind the stack, so destructors of the
// callers' locals do not run; anything that must be undone has to be undone before calling this.
[[noreturn]] void failUsage(const QString& message) {
    std::fprintf(stderr, "vextral-sim: %s\n", qPrintable(message));
    std::exit(kBadUsage);
}

// Accepts min to max, with max always allowed and min only if minIncluded is true. With 0, 100 and
// false, as for --rate, 0 is refused as not "above 0", while 0.5 and 100 pass. The conversion
// follows the C locale whatever the system's, so a decimal comma is refused.
double parseNumber(const QCommandLineParser& parser, const QString& name, double min, double max,
                   bool minIncluded) {
    bool ok = false;
    const QString text = parser.value(name);
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value > max || value < min ||
        (!minIncluded && value == min))
        failUsage(
            QStringLiteral("invalid value '%1' for --%2: expected a number %3 %4 to %5")
                .arg(text, name, minIncluded ? QStringLiteral("from") : QStringLiteral("above"))
                .arg(min)
                .arg(max));
    return value;
}

// Both bounds are included. Only a plain decimal whole number converts: "1.5", "1e3" and a number
// too large for long long all leave ok false. Callers that narrow the result to int depend on the
// max they pass, at most 1000000, to keep that cast exact.
long long parseInteger(const QCommandLineParser& parser, const QString& name, long long min,
                       long long max) {
    bool ok = false;
    const QString text = parser.value(name);
    const long long value = text.toLongLong(&ok);
    if (!ok || value < min || value > max)
        failUsage(
            QStringLiteral("invalid value '%1' for --%2: expected a whole number from %3 to %4")
                .arg(text, name)
                .arg(min)
                .arg(max));
    return value;
}

// min tells the two uses apart: 1 for the port sent to, where 0 is no destination, and 0 for the
// local port, where it asks for a free one. The text is read as an int, so 65536 is seen and
// refused here instead of wrapping to 0 in the cast below.
quint16 parsePort(const QCommandLineParser& parser, const QString& name, int min) {
    bool ok = false;
    const QString text = parser.value(name);
    const int value = text.toInt(&ok);
    if (!ok || value < min || value > 65535)
        failUsage(QStringLiteral("invalid value '%1' for --%2: expected a port from %3 to 65535")
                      .arg(text, name)
                      .arg(min));
    return static_cast<quint16>(value);
}

// A literal address is taken as it stands, without a lookup. Any other text goes through
// QHostInfo::fromName, which blocks until the lookup has ended. The family of the result matters
// beyond the sending: parseRunOptions picks the local wildcard address by it and holds --bind to
// it.
QHostAddress resolveHost(const QString& name) {
    QHostAddress address;
    if (address.setAddress(name))
        return address;
    const QHostInfo info = QHostInfo::fromName(name);
    for (const QHostAddress& a : info.addresses()) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            return a;
    }
    // A failed lookup leaves the list empty, so this test also separates an unknown name from one
    // that has IPv6 addresses only.
    if (!info.addresses().isEmpty())
        return info.addresses().first();
    failUsage(QStringLiteral("invalid value '%1' for --host: not an address or a known host name")
                  .arg(name));
}

} // namespace

// Returns only with a complete, checked record; help, version and errors end the process from
// inside. An option that is absent and has no default in the table leaves the member initializers
// of RunOptions and SimConfig in force, so those initializers are part of the command line's
// behaviour.
RunOptions parseRunOptions(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulated Vextral receiver unit: sends GDL90 heartbeats, unit status, "
                       "attitude and pressure sentences and AHRS status over UDP (and, in the "
                       "traffic scenarios, an ownship report and traffic), decodes every datagram "
                       "sent back to it as a command frame, carries the command out, "
                       "acknowledges it and logs it."));
    parser.addHelpOption();
    parser.addVersionOption();
    // Used twice, in the help of --scenario and in the message for an unknown name, so both list
    // what scenarioNames() returns. The table's descriptions of the single scenarios are written
    // by hand and have to be kept in step with it.
    const QString names = scenarioNames().join(QStringLiteral(", "));
    // An entry with a value name takes a value, and a fourth string is its default; an entry with
    // neither is a switch. Defaults go through the same parsing as typed values, so each must lie
    // within the range its reader checks. The option names are repeated as plain strings in the
    // code below, and a name changed in one place only is no longer found.
    parser.addOptions({
        {QStringLiteral("host"),
         QStringLiteral("Address or name of the host to send to (default 127.0.0.1)."),
         QStringLiteral("ADDRESS"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("port"), QStringLiteral("UDP port of the host, 1-65535 (default 43211)."),
         QStringLiteral("PORT"), QStringLiteral("43211")},
        {QStringLiteral("local-port"),
         QStringLiteral("Local UDP port to send from and receive commands on, 0-65535; 0, the "
                        "default, picks a free port."),
         QStringLiteral("PORT"), QStringLiteral("0")},
        {QStringLiteral("rate"),
         QStringLiteral("Attitude sentences per second, above 0 up to 100; the other messages "
                        "stay at 1 per second (default 10)."),
         QStringLiteral("HZ"), QStringLiteral("10")},
        {QStringLiteral("scenario"),
         QStringLiteral("Scripted flight: %1. turn: steady 15 degree right turn with a slow "
                        "pitch oscillation; level: wings level, steady heading; no-attitude: "
                        "attitude sentences without values; traffic: the turn, plus an ownship "
                        "report (ID 10) once a second, starting near 47.45 N 122.31 W, and %2 "
                        "targets on straight tracks nearby "
                        "as GDL90 traffic reports (ID 20), each once a second; uat-traffic: the "
                        "same, the targets sent as UAT long reports (ID 31, with call signs) "
                        "alternating with basic reports (ID 30); es1090: the turn with the "
                        "ownship report, and %3 aircraft around it heard on 1090 MHz, passed on "
                        "as extended squitters (ID 106) at the standard's rates: airborne "
                        "positions, even and odd, and velocities twice a second, identification "
                        "every 5 s, some of them TIS-B (DF 18). fisb: the turn, plus a FIS-B "
                        "ground station's uplinks (ID 7), about four a second, with weather "
                        "texts, special-use airspace records and the graphical products, which "
                        "the traffic scenarios relay too. Default turn.")
             .arg(names)
             .arg(simTargets().size())
             .arg(es1090Aircraft().size()),
         QStringLiteral("NAME"), QStringLiteral("turn")},
        {QStringLiteral("duration"),
         QStringLiteral("Exit after this many seconds (above 0); runs until killed by default."),
         QStringLiteral("SECONDS")},
        {QStringLiteral("drop"),
         QStringLiteral("Share of frames, 0 to 1, that are not sent at all (still counted by the "
                        "unit's message counter; default 0)."),
         QStringLiteral("P"), QStringLiteral("0")},
        {QStringLiteral("split"),
         QStringLiteral("Cut every datagram in two at a pseudo-random position and send the pieces "
                        "as separate datagrams.")},
        {QStringLiteral("corrupt-crc"),
         QStringLiteral("Share of frames, 0 to 1, sent with a wrong CRC (default 0)."),
         QStringLiteral("P"), QStringLiteral("0")},
        {QStringLiteral("duplicate"),
         QStringLiteral("Share of frames, 0 to 1, whose datagram is sent twice (default 0)."),
         QStringLiteral("P"), QStringLiteral("0")},
        {QStringLiteral("reorder"),
         QStringLiteral("Share of frames, 0 to 1, held back and sent right after the next frame "
                        "(default 0)."),
         QStringLiteral("P"), QStringLiteral("0")},
        {QStringLiteral("bind"),
         QStringLiteral("Local address to send from and receive commands on (default any)."),
         QStringLiteral("ADDRESS")},
        {QStringLiteral("seed"),
         QStringLiteral("Seed for the fault injection (0-4294967295); random by default."),
         QStringLiteral("N")},
        {QStringLiteral("ignore-every"),
         QStringLiteral("Ignore every N-th well-formed command frame (1-1000000): no effect, no "
                        "acknowledgement. Retries count as frames."),
         QStringLiteral("N")},
        {QStringLiteral("ack-delay"),
         QStringLiteral("Acknowledge accepted commands this many milliseconds late (0-60000, "
                        "default 0); the command takes effect at once, the AHRS status reports "
                        "its sequence number only when acknowledged."),
         QStringLiteral("MS"), QStringLiteral("0")},
        {QStringLiteral("es-rate"),
         QStringLiteral("es1090: send the same squitters at N a second in all, above 0 up "
                        "to 100000, for load (default the standard's rates, %1 a second); "
                        "traffic and uat-traffic: relay them too, at N a second.")
             .arg(es1090StandardRate()),
         QStringLiteral("N")},
        {QStringLiteral("uat-rate"),
         QStringLiteral("traffic and uat-traffic only: send the targets' reports at N a second in "
                        "all, above 0 up to 100000, for load (default one per target a second)."),
         QStringLiteral("N")},
        {QStringLiteral("uplink-rate"),
         QStringLiteral("Scenarios with uplinks only: send N uplinks a second, above 0 up to "
                        "1000, for load (default 4)."),
         QStringLiteral("N")},
        {QStringLiteral("utc"),
         QStringLiteral("The unit's GPS time at start, as YYYY-MM-DDTHH:MM:SSZ; it runs on from "
                        "there. The system clock by default."),
         QStringLiteral("TIME")},
        {QStringLiteral("never-ack"),
         QStringLiteral("Accept no command: each is logged, none is carried out or "
                        "acknowledged.")},
        {QStringLiteral("replay"),
         QStringLiteral("Play a recorded log (as gdl90-inspect --record writes it) instead of a "
                        "scenario: each recorded datagram is sent as it was heard, with the "
                        "recorded pacing; the program ends with the log. Scenario, rate and "
                        "fault options do not apply, and commands sent back are logged and "
                        "ignored."),
         QStringLiteral("FILE")},
        {QStringLiteral("speed"),
         QStringLiteral("With --replay: play this many times faster, above 0 up to 1000 "
                        "(default 1)."),
         QStringLiteral("X"), QStringLiteral("1")},
        {QStringLiteral("attitude"),
         QStringLiteral("Hold this attitude in degrees instead of the scenario's: roll (right "
                        "wing down positive, -180 to 180), pitch (nose up positive, -90 to 90), "
                        "heading (0 to below 360); no turn. The sensor readings follow it."),
         QStringLiteral("ROLL,PITCH,HEADING")},
        {QStringLiteral("filter-status"),
         QStringLiteral("AHRS filter status sent in the AHRS status, 0 to 254: 0 acquiring GPS, "
                        "1 calibrating, 2 and more aligned (default 2)."),
         QStringLiteral("N")},
        {QStringLiteral("no-gps-fix"),
         QStringLiteral("The GPS has no fix: the unit status says fix '0' and the heartbeat "
                        "no valid position (the HDOP is still sent).")},
        {QStringLiteral("no-hdop"),
         QStringLiteral("Send the unit status in its short layout (revision 44): no HDOP, and no "
                        "sensor readings, orientation matrix or biases either.")},
        {QStringLiteral("boot-image"),
         QStringLiteral("The unit runs its boot image (the AHRS status says so in its byte 3).")},
        {QStringLiteral("no-attitude-sentences"),
         QStringLiteral("Send no attitude sentence at all (pressure sentences and the other "
                        "messages still go).")},
        {QStringLiteral("restart-after"),
         QStringLiteral("Restart the unit once after this many seconds (above 0): its message "
                        "counter and its schedule start again from 0, and it sends from a new "
                        "local port (a free one, even with --local-port); it comes back in its "
                        "boot image unless its flash holds a whole application."),
         QStringLiteral("SECONDS")},
        // The boot image and the simulated flash.
        {QStringLiteral("start-in-boot"),
         QStringLiteral("Start in the boot image (byte 3 of the AHRS status 0), as a unit whose "
                        "last upgrade did not finish: it takes flash erase and write commands "
                        "at once. Otherwise the unit runs its application and switches to its "
                        "boot image after the commands 2, 14, 15 and 14, each at least 1 s "
                        "after the one before.")},
        {QStringLiteral("refuse-boot"),
         QStringLiteral("Stay in the application after a complete boot switch.")},
        {QStringLiteral("stall-after-writes"),
         QStringLiteral("After the N-th flash write (1-1000000) acknowledge no command for "
                        "--stall-ms milliseconds."),
         QStringLiteral("N")},
        {QStringLiteral("stall-ms"),
         QStringLiteral("How long the stall of --stall-after-writes lasts, 0-600000 ms; 0 for "
                        "ever (default 5000)."),
         QStringLiteral("MS"), QStringLiteral("5000")},
        {QStringLiteral("lose-write-ack"),
         QStringLiteral("Carry out the N-th flash write (1-1000000) but lose its "
                        "acknowledgement; its retry is acknowledged."),
         QStringLiteral("N")},
        {QStringLiteral("fault-log"),
         QStringLiteral("Write one line to FILE for each frame dropped (--drop) or sent with a "
                        "wrong CRC (--corrupt-crc): \"dropped N\" or \"corrupted N\", N the "
                        "unit's message counter including that message."),
         QStringLiteral("FILE")},
        {QStringLiteral("flash-dump"),
         QStringLiteral("On exit, write the bytes written into the simulated flash since their "
                        "sectors were erased to FILE as Intel HEX."),
         QStringLiteral("FILE")},
    });
    // parse() is used and not process(), which would end the program itself with exit code 1 on an
    // error. The price is that --help and --version must be acted on by hand. A command line with
    // an unknown option fails here even if it also holds --help.
    if (!parser.parse(arguments))
        failUsage(parser.errorText());
    // showHelp and showVersion end the process. They come before any value is looked at, so --help
    // prints its text even next to an out-of-range --rate.
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    // Also catches a value given to a switch: in "--split 5" the switch takes nothing, and the 5
    // is left over as a positional argument.
    if (!parser.positionalArguments().isEmpty())
        failUsage(
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));

    RunOptions options;
    // An alias, not a copy: what is set through config lands in the record returned at the end.
    SimConfig& config = options.unit;
    // Has to come first, since the checks of --es-rate, --uat-rate and --uplink-rate read
    // config.scenario.
    if (!scenarioFromName(parser.value(QStringLiteral("scenario")), &config.scenario))
        failUsage(QStringLiteral("invalid value '%1' for --scenario: expected one of %2")
                      .arg(parser.value(QStringLiteral("scenario")), names));
    config.attitudeRateHz = parseNumber(parser, QStringLiteral("rate"), 0, 100, false);
    // The shares take both ends of their range: 0 switches a fault off and 1 applies it to every
    // frame. The four are checked singly and may add up to more than 1.
    config.dropShare = parseNumber(parser, QStringLiteral("drop"), 0, 1, true);
    config.corruptCrcShare = parseNumber(parser, QStringLiteral("corrupt-crc"), 0, 1, true);
    config.split = parser.isSet(QStringLiteral("split"));
    config.duplicateShare = parseNumber(parser, QStringLiteral("duplicate"), 0, 1, true);
    config.reorderShare = parseNumber(parser, QStringLiteral("reorder"), 0, 1, true);
    if (parser.isSet(QStringLiteral("ignore-every")))
        config.ignoreEvery =
            static_cast<int>(parseInteger(parser, QStringLiteral("ignore-every"), 1, 1000000));
    config.ackDelayMs = parseInteger(parser, QStringLiteral("ack-delay"), 0, 60000);
    config.neverAck = parser.isSet(QStringLiteral("never-ack"));
    // The scenario is checked before the number, so "--es-rate abc" with the default scenario is
    // answered with the scenario it needs, not with the bad number. The two options after this one
    // work the same way.
    if (parser.isSet(QStringLiteral("es-rate"))) {
        if (config.scenario != Scenario::Es1090 && !scenarioHasTraffic(config.scenario))
            failUsage(QStringLiteral("--es-rate needs --scenario es1090, traffic or uat-traffic"));
        config.esRate = parseNumber(parser, QStringLiteral("es-rate"), 0, 100000, false);
    }
    if (parser.isSet(QStringLiteral("uat-rate"))) {
        // Narrower than the test for --es-rate: es1090 is refused here, because it sends no UAT
        // reports whose rate could be set.
        if (config.scenario != Scenario::Traffic && config.scenario != Scenario::UatTraffic)
            failUsage(QStringLiteral("--uat-rate needs --scenario traffic or uat-traffic"));
        config.uatRate = parseNumber(parser, QStringLiteral("uat-rate"), 0, 100000, false);
    }
    if (parser.isSet(QStringLiteral("uplink-rate"))) {
        if (!scenarioHasUplinks(config.scenario))
            failUsage(QStringLiteral("--uplink-rate needs a scenario with uplinks (fisb, traffic, "
                                     "uat-traffic)"));
        config.uplinkRate = parseNumber(parser, QStringLiteral("uplink-rate"), 0, 1000, false);
    }
    config.startInBoot = parser.isSet(QStringLiteral("start-in-boot"));
    config.refuseBoot = parser.isSet(QStringLiteral("refuse-boot"));
    if (parser.isSet(QStringLiteral("stall-after-writes")))
        config.stallAfterWrites = static_cast<int>(
            parseInteger(parser, QStringLiteral("stall-after-writes"), 1, 1000000));
    // Checked even when --stall-after-writes is absent, so a bad value fails in either case. 0 is
    // a valid value and means a stall without end, not a stall of no length.
    config.stallMs = parseInteger(parser, QStringLiteral("stall-ms"), 0, 600000);
    if (parser.isSet(QStringLiteral("lose-write-ack")))
        config.loseWriteAck =
            static_cast<int>(parseInteger(parser, QStringLiteral("lose-write-ack"), 1, 1000000));
    // Both paths are empty when their option is absent, which the record defines as nowhere. Only
    // the dump's path is tried out here; the fault log's is passed on unopened.
    options.faultLog = parser.value(QStringLiteral("fault-log"));
    options.flashDump = parser.value(QStringLiteral("flash-dump"));
    if (!options.flashDump.isEmpty()) {
        // Found out now, not after a whole flashing session whose dump would then be lost. The
        // file is opened without emptying it, and taken away again if it was made here.
        QFile dump(options.flashDump);
        // Must be asked before open(), which creates a missing file: asked afterwards it would be
        // true every time, and the trial run would leave an empty file behind.
        const bool existed = dump.exists();
        // Append is what preserves an earlier dump, since QFile empties a file opened with
        // WriteOnly alone. A missing directory or a write-protected file fails at this point.
        if (!dump.open(QIODevice::WriteOnly | QIODevice::Append))
            failUsage(QStringLiteral("cannot write the flash dump '%1' given to --flash-dump: %2")
                          .arg(options.flashDump, dump.errorString()));
        dump.close();
        // Done at once, not at the end, so that a bad option further down, which exits on the
        // spot, leaves no stray file.
        if (!existed)
            dump.remove();
    }
    if (parser.isSet(QStringLiteral("seed"))) {
        bool ok = false;
        // toUInt covers the whole stated range by itself: "-1" and "4294967296" leave ok false, so
        // no separate bounds are needed. A given seed is stored unchanged; without the option each
        // run draws a new one.
        config.seed = parser.value(QStringLiteral("seed")).toUInt(&ok);
        if (!ok)
            failUsage(QStringLiteral("invalid value '%1' for --seed: expected 0 to 4294967295")
                          .arg(parser.value(QStringLiteral("seed"))));
    } else {
        config.seed = std::random_device{}();
    }
    if (parser.isSet(QStringLiteral("attitude"))) {
        const QString text = parser.value(QStringLiteral("attitude"));
        // split keeps empty parts, so "10,,90" still has three parts and fails at the number in
        // the middle, while "10,5" fails on the count.
        const QStringList parts = text.split(QLatin1Char(','));
        // One row each for roll, pitch and heading, in the order they are typed. The last upper
        // bound is treated as excluded below, since 360 degrees is the same heading as 0.
        const double limits[3][2] = {{-180, 180}, {-90, 90}, {0, 360}};
        double values[3] = {};
        bool ok = parts.size() == 3;
        // ok does double duty. A wrong number of parts makes it false before the first round, so
        // parts is never indexed past its end, and the first bad value stops the loop, so a later
        // good one cannot set ok back to true. For "10,-5,360" roll and pitch pass, then 360 < 360
        // is false and the whole text is refused.
        for (int i = 0; ok && i < 3; ++i) {
            // Trimming lets a quoted "10, -5, 90" with blanks after the commas through.
            values[i] = parts[i].trimmed().toDouble(&ok);
            ok = ok && std::isfinite(values[i]) && values[i] >= limits[i][0] &&
                 (i == 2 ? values[i] < limits[i][1] : values[i] <= limits[i][1]);
        }
        if (!ok)
            failUsage(QStringLiteral("invalid value '%1' for --attitude: expected ROLL,PITCH,"
                                     "HEADING in degrees, roll -180 to 180, pitch -90 to 90, "
                                     "heading 0 to below 360")
                          .arg(text));
        // The flag says that the three values count. They cannot say so themselves, as 0,0,0 is a
        // valid attitude to hold.
        config.holdAttitude = true;
        config.heldRollDeg = values[0];
        config.heldPitchDeg = values[1];
        config.heldHeadingDeg = values[2];
    }
    if (parser.isSet(QStringLiteral("filter-status")))
        config.heldFilterStatus =
            static_cast<int>(parseInteger(parser, QStringLiteral("filter-status"), 0, 254));
    config.noGpsFix = parser.isSet(QStringLiteral("no-gps-fix"));
    config.noHdop = parser.isSet(QStringLiteral("no-hdop"));
    config.bootImage = parser.isSet(QStringLiteral("boot-image"));
    config.noAttitudeSentences = parser.isSet(QStringLiteral("no-attitude-sentences"));
    // Seconds become whole milliseconds by rounding: 1.5 gives 1500. Anything below half a
    // millisecond, such as 0.0004, passes the "above 0" test and becomes 0, which still counts as
    // set because only -1 means never. The limit of 1e9 seconds gives 1e12 ms, far inside qint64.
    if (parser.isSet(QStringLiteral("restart-after")))
        options.restartAfterMs = static_cast<qint64>(std::llround(
            parseNumber(parser, QStringLiteral("restart-after"), 0, 1e9, false) * 1000));
    // Same conversion as for --restart-after. Without the option durationMs stays -1, which
    // runReplay, too, takes as no limit.
    if (parser.isSet(QStringLiteral("duration")))
        options.durationMs = static_cast<qint64>(
            std::llround(parseNumber(parser, QStringLiteral("duration"), 0, 1e9, false) * 1000));
    options.port = parsePort(parser, QStringLiteral("port"), 1);
    options.localPort = parsePort(parser, QStringLiteral("local-port"), 0);
    // The name lookup may block, so it comes after the numeric checks above, which then fail
    // without waiting for it. It cannot move below the choice of bindAddress, which needs the
    // host's family.
    options.host = resolveHost(parser.value(QStringLiteral("host")));
    // Kept apart from the path, so that an empty FILE still selects a replay, which then fails on
    // opening the file, instead of quietly running a scenario.
    options.replay = parser.isSet(QStringLiteral("replay"));
    options.replayPath = parser.value(QStringLiteral("replay"));
    // isSet tells a typed --speed from the default of 1, which value() returns either way. Without
    // this test the option would be accepted in a scenario run and do nothing.
    if (parser.isSet(QStringLiteral("speed")) && !options.replay)
        failUsage(QStringLiteral("--speed goes with --replay"));
    // Zero is excluded because LogReplayer::nextDueMs and runReplay both divide by the speed.
    options.speed = parseNumber(parser, QStringLiteral("speed"), 0, 1000, false);
    // The wildcard follows the host's family, since a socket bound to an IPv4 address cannot send
    // to an IPv6 host.
    options.bindAddress = options.host.protocol() == QAbstractSocket::IPv6Protocol
                              ? QHostAddress(QHostAddress::AnyIPv6)
                              : QHostAddress(QHostAddress::AnyIPv4);
    if (parser.isSet(QStringLiteral("bind"))) {
        const QString text = parser.value(QStringLiteral("bind"));
        if (!options.bindAddress.setAddress(text) ||
            options.bindAddress.protocol() != options.host.protocol())
            failUsage(QStringLiteral("invalid value '%1' for --bind: expected an address of "
                                     "the same family as --host")
                          .arg(text));
    }
    // A replay keeps the times it recorded; the unit's clock is not looked at there.
    if (!options.replay && parser.isSet(QStringLiteral("utc"))) {
        const QString text = parser.value(QStringLiteral("utc"));
        // ISODate also reads a text without a zone, as local time, and one with an offset such as
        // +02:00. The test for the final Z refuses both, so the start time does not depend on the
        // machine's time zone. An impossible date, such as month 13, gives an invalid QDateTime.
        options.utcStart = QDateTime::fromString(text, Qt::ISODate).toUTC();
        if (!options.utcStart.isValid() || !text.endsWith('Z'))
            failUsage(QStringLiteral("invalid value '%1' for --utc: expected "
                                     "YYYY-MM-DDTHH:MM:SSZ")
                          .arg(text));
    }
    return options;
}

} // namespace sim
