// vextral-flash: the service flasher. It listens for the unit as the application does and runs
// the application's own firmware upgrade (AHRSData::sendFirmware), or, with --check, decodes an
// image without touching any unit and says what the upgrade would make of it.
#include "ahrsdata.h"
#include "commandchannel.h"
#include "flashimage.h"
#include "flashupgrade.h"
#include "gdl90base.h"
#include "globals.h"
#include "intelhex.h"
#include "standardoutput.h"
#include "vextral_version.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <unistd.h>

namespace {

// Takes one of two paths chosen by the command line: decoding an image and reporting on it, or
// flashing a unit. For flashing, main vets the image, opens the port and starts the receiver, then
// polls the global pGDL from the event loop until the unit's device info is valid and hands the
// image to pAHRS. From there signals drive the run: progress changes redraw the bar, and
// completion ends the loop with an exit code from which the final JSON line is derived. Qt's
// messages pass through the same bar object, so the two can share standard error.
const char kUsage[] =
    "Usage: vextral-flash [--image FILE] [--port PORT] [--wait SECONDS]\n"
    "       vextral-flash --check FILE\n"
    "\n"
    "Flashes firmware into a Vextral through its boot image, exactly as the application's\n"
    "firmware page does: listens for the unit on UDP port PORT (default 43211), waits until it\n"
    "is heard, switches it to its boot image, erases, writes the image block by block and\n"
    "closes. The image is the one compiled into the application unless --image names another.\n"
    "The image is opened and checked before the unit is waited for: one that cannot be read,\n"
    "decodes with errors, holds no data, lacks its end-of-file record (a file cut short) or\n"
    "writes outside flash sectors 4 and 6 is refused before anything is sent.\n"
    "\n"
    "Options:\n"
    "  --image FILE     the Intel HEX image to flash (default: the application's own)\n"
    "  --port PORT      UDP port to listen on, 1-65535 (default 43211)\n"
    "  --wait SECONDS   how long to wait for the unit to be heard, 1-3600 (default 10)\n"
    "  --check FILE     decode FILE only, send nothing: one JSON line with its records, bytes,\n"
    "                   address ranges, the flash sectors it writes, its start address and the\n"
    "                   decoder's numbered errors and warnings\n"
    "  -h, --help       show this text\n"
    "  --version        print the program's name and version\n"
    "\n"
    "Progress goes to standard error, as a bar on a terminal and as percentage lines\n"
    "otherwise, with the upgrade's debug messages. Standard output gets one JSON line at the\n"
    "end.\n"
    "The line's \"result\" is \"done\", \"failed\" or \"restart-unconfirmed\"; every outcome but\n"
    "\"done\" carries the reason in \"problem\".\n"
    "Exit status: 0 the upgrade ended with every command acknowledged (with --check: the\n"
    "upgrade would accept the image), 1 it failed (or would refuse the image), 2 usage error,\n"
    "3 the image was written and marked whole but the unit did not confirm its restart\n"
    "(command 15): it starts the new image at its next reset, so power-cycle it.\n";

// The ":/" prefix names a Qt resource inside the executable, so QFile opens it the same way as a
// file on disk.
const QString kResourceImage = QStringLiteral(":/firmware/Test1.hex");

// The outcomes of a whole run, each with its exit status.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
// Status 2 is missing from this set because UsageError exits with it directly.
constexpr int kExitRestartUnconfirmed = 3;

// Leaves through std::exit, so the standard output check registered in main still runs. Being
// noreturn, it lets callers treat the code after a failed test as working on valid input.
[[noreturn]] void UsageError(const QString& text) {
    std::fprintf(stderr, "vextral-flash: %s\nTry --help.\n", qPrintable(text));
    std::exit(2);
}

// Flushes at once so that a reader on a pipe has the line before the teardown, which may take
// seconds. A failed write stays recorded in the stream, where the check at exit finds it.
void PrintJson(const QJsonObject& object) {
    std::printf("%s\n", QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

// Pads to at least eight digits: 0x8000 becomes "0x00008000".
QString Hex(unsigned long value) {
    return QString::asprintf("0x%08lX", value);
}

// "3 Error: text" as {"number": 3, "text": "text"}.
QJsonArray Messages(const std::list<std::string>& list, const char* kind) {
    QJsonArray out;
    const std::string separator = std::string(" ") + kind + ": ";
    for (const std::string& m : list) {
        // In "3 Error: text" the separator is found at 1, so the number is read from "3" and the
        // text starts at 1 + 8 = 9. A message without the separator keeps its whole text and gets
        // number 0.
        const std::size_t at = m.find(separator);
        QJsonObject o;
        o["number"] = at == std::string::npos ? 0 : std::atoi(m.substr(0, at).c_str());
        o["text"] =
            QString::fromStdString(at == std::string::npos ? m : m.substr(at + separator.size()));
        out.append(o);
    }
    return out;
}

// Returns the exit status, 0 for an accepted image and 1 otherwise. A file that cannot be opened
// still yields a JSON line, but with just the file, the verdict and the reason.
int Check(const QString& path) {
    QJsonObject result{{"file", path}};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result["accepted"] = false;
        result["problem"] = QStringLiteral("cannot open the file: %1").arg(file.errorString());
        PrintJson(result);
        return 1;
    }
    // As the upgrade reads it: the text up to the first NUL byte.
    std::string text = file.readAll().toStdString();
    // Without a NUL, find returns npos, the largest size_t, so the minimum keeps the whole text.
    text.resize(std::min(text.size(), text.find('\0')));
    intelhex image;
    ReadFlashImage(text, image);
    // The reader takes one whitespace-delimited word per record.
    long records = 0;
    {
        // Counted from the text itself, so a word that is not a valid record counts as well.
        std::istringstream words(text);
        std::string word;
        while (words >> word)
            ++records;
    }
    const FlashImageCheck check = CheckFlashImage(image);
    QJsonArray ranges;
    for (const auto& r : check.ranges)
        ranges.append(QJsonArray{Hex(r.first), Hex(r.second)});
    QJsonArray sectors;
    for (unsigned int s : check.sectors)
        sectors.append(int(s));
    result["records"] = qint64(records);
    result["bytes"] = qint64(check.bytes);
    result["ranges"] = ranges;
    result["sectors"] = sectors;
    result["blocks"] = qint64(check.blocks);
    // A linear start address wins when both kinds exist. A segmented one prints as two four-digit
    // hex words, so cs 0x1000 and ip 0x20 give "1000:0020"; with neither, the key stays present as
    // null.
    if (image.startLinear.exists)
        result["start"] = Hex(image.startLinear.eip);
    else if (image.startSegment.exists)
        result["start"] = QStringLiteral("%1:%2")
                              .arg(image.startSegment.cs, 4, 16, QLatin1Char('0'))
                              .arg(image.startSegment.ip, 4, 16, QLatin1Char('0'))
                              .toUpper();
    else
        result["start"] = QJsonValue::Null;
    result["errors"] = Messages(image.errors, "Error");
    result["warnings"] = Messages(image.warnings, "Warning");
    result["accepted"] = check.accepted;
    result["problem"] = QString::fromStdString(check.problem);
    PrintJson(result);
    return check.accepted ? 0 : 1;
}

// Progress on standard error: a bar redrawn in place on a terminal, with the debug messages
// printed above it; plain lines at each whole percent otherwise.
class Progress {
public:
    Progress() : terminal_(isatty(fileno(stderr)) != 0) {}

    // The percentage is truncated, not rounded: 0.476 shows as 47. Off a terminal a repeated
    // percentage prints nothing, which keeps a log short however often progress is signalled.
    void Show(float fraction) {
        const int percent = qBound(0, int(fraction * 100), 100);
        if (!terminal_) {
            if (percent != lastPercent_)
                std::fprintf(stderr, "%d%%\n", percent);
            lastPercent_ = percent;
            return;
        }
        fraction_ = fraction;
        shown_ = true;
        Draw();
    }
    // Wipes the bar's line, prints the message there and draws the bar again on the next line, so
    // messages scroll up above it.
    void Message(const QString& text) {
        if (shown_)
            std::fputs("\r\033[K", stderr);
        std::fprintf(stderr, "%s\n", qPrintable(text));
        if (shown_)
            Draw();
    }
    // Moves the cursor off the bar's line. Clearing shown_ keeps later messages from drawing the
    // bar again.
    void End() {
        if (shown_)
            std::fputc('\n', stderr);
        shown_ = false;
    }

private:
    void Draw() {
        constexpr int kWidth = 40;
        // At fraction 0.5 this is 20 marks and 20 blanks. The clamp keeps both lengths from going
        // negative when the fraction lies outside 0 to 1.
        const int filled = qBound(0, int(fraction_ * kWidth), kWidth);
        std::fprintf(stderr, "\r[%s%s] %5.1f%%", QByteArray(filled, '#').constData(),
                     QByteArray(kWidth - filled, ' ').constData(), double(fraction_) * 100);
        std::fflush(stderr);
    }
    bool terminal_;
    bool shown_ = false;
    float fraction_ = 0;
    // Starts at a value that no clamped percentage can equal, so that 0% is printed too.
    int lastPercent_ = -1;
};

// Points at main's local bar while the event loop runs and is null otherwise; it must be cleared
// before that bar is destroyed.
Progress* progress = nullptr;

// Drops the message type, so debug and critical messages look alike on standard error.
void HandleMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
    if (progress)
        progress->Message(text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

// Until no command is in flight and every finished sender thread is gone.
void DrainCommandChannel() {
    QElapsedTimer timer;
    timer.start();
    // The 10 second limit keeps a command or thread that never finishes from blocking the
    // program's exit.
    while ((senderThreadBusy.load() || CommandSenderThread::LiveCount() > 0) &&
           timer.elapsed() < 10000) {
        QCoreApplication::processEvents();
        // Called after the main event loop has ended, where processEvents does not deliver
        // deferred deletions. Without this call, objects released through deleteLater would stay
        // alive.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(5);
    }
}

// Opens and checks the image as the upgrade will, so that a run with an image the upgrade would
// refuse ends before it waits for the unit. Returns the reason for refusing it, or nothing.
QString RefusalOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot open the image: %1").arg(file.errorString());
    intelhex image;
    ReadFlashImage(file.readAll().toStdString(), image);
    const FlashImageCheck check = CheckFlashImage(image);
    return check.accepted ? QString() : QString::fromStdString(check.problem);
}

// Both limits are inclusive. Text that is not entirely a number, such as "10s", fails the
// conversion and ends the program as a usage error, so callers need no check of their own.
long ParseNumber(const QString& option, const QString& text, long min, long max) {
    bool ok = false;
    const long value = text.toLong(&ok);
    if (!ok || value < min || value > max)
        UsageError(
            QStringLiteral("invalid value '%1' for %2: expected a whole number from %3 to %4")
                .arg(text, option)
                .arg(min)
                .arg(max));
    return value;
}

} // namespace

int main(int argc, char** argv) {
    vextral::CheckStandardOutputAtExit("vextral-flash");
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();

    QString image = kResourceImage;
    QString check;
    quint16 port = kGDL90Port;
    long waitSeconds = 10;
    // These record that an option was given, not its value, so --check together with --port is
    // refused even when the port equals the default.
    bool imageGiven = false, portGiven = false, waitGiven = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == "-h" || a == "--help") {
            // Acts as soon as it is met: arguments after it are not examined, while a mistake
            // before it has already ended the run.
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--version")
            return PrintVersion("vextral-flash");
        const bool takesValue = a == "--image" || a == "--port" || a == "--wait" || a == "--check";
        if (!takesValue)
            UsageError(a.startsWith('-') ? QStringLiteral("unknown option '%1'").arg(a)
                                         : QStringLiteral("unexpected argument '%1'").arg(a));
        if (i + 1 >= args.size())
            UsageError(QStringLiteral("%1 needs a value").arg(a));
        // The next argument is taken as the value even if it looks like an option. When an option
        // is repeated, the last value holds.
        const QString value = args[++i];
        if (a == "--image") {
            image = value;
            imageGiven = true;
        } else if (a == "--port") {
            // The range check makes the narrowing to 16 bits lossless.
            port = quint16(ParseNumber(a, value, 1, 65535));
            portGiven = true;
        } else if (a == "--wait") {
            waitSeconds = ParseNumber(a, value, 1, 3600);
            waitGiven = true;
        } else {
            check = value;
        }
    }
    if (!check.isEmpty()) {
        if (imageGiven || portGiven || waitGiven)
            UsageError(QStringLiteral("--check takes no other option"));
        return Check(check);
    }

    if (const QString refusal = RefusalOf(image); !refusal.isEmpty()) {
        qCritical("%s: %s", qPrintable(image), qPrintable(refusal));
        PrintJson({{"result", "failed"}, {"image", image}, {"problem", refusal}});
        return kExitFailed;
    }

    Progress bar;
    // Set before the handler is installed, so that the first message handled already goes through
    // the bar.
    progress = &bar;
    qInstallMessageHandler(HandleMessage);

    pGDL = new CGDL90(port);
    // A bound port of 0 counts as failure even if opening reported success, since there would be
    // no port to hear the unit on.
    if (!pGDL->OpenPort() || pGDL->BoundPort() == 0) {
        qCritical("cannot listen on UDP port %u", port);
        PrintJson({{"result", "failed"},
                   {"image", image},
                   {"problem", "cannot listen on the UDP port"}});
        return 1;
    }
    pGDL->Start();
    pAHRS = new AHRSData(nullptr);

    QObject::connect(pAHRS, &AHRSData::flashProgressChanged,
                     [&] { bar.Show(pAHRS->flashProgress); });
    // With app as context and a queued connection, the slot runs from app's event loop rather than
    // inside the emitting call. The zero timer then defers the exit by a further turn of that
    // loop.
    QObject::connect(
        pAHRS, &AHRSData::flashCompletedChanged, &app,
        [&] {
            // After flashFinished has disposed of the thread.
            QTimer::singleShot(0, &app, [&] {
                // Failure is tested first, so it outranks an unconfirmed restart when both flags
                // are set.
                app.exit(pAHRS->flashFailed                ? kExitFailed
                         : pAHRS->flashRestartUnconfirmed ? kExitRestartUnconfirmed
                                                          : kExitDone);
            });
        },
        Qt::QueuedConnection);

    qInfo("waiting for the unit on UDP port %u", port);
    QElapsedTimer waited;
    waited.start();
    QTimer poll;
    bool started = false;
    int exitCode = 1;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (started)
            return;
        // Tested before the deadline, so a unit that has been heard by the last poll is still
        // accepted.
        if (pGDL->deviceInfoValid.load()) {
            // Set before the upgrade begins, and the poll is stopped, so sendFirmware is called
            // once. From here the waiting limit no longer applies and the completion signal ends
            // the loop.
            started = true;
            poll.stop();
            qInfo("unit heard; it runs its %s",
                  pGDL->bootMode.load() == 0 ? "boot image" : "application");
            pAHRS->sendFirmware(image);
        } else if (waited.elapsed() > waitSeconds * 1000) {
            poll.stop();
            qCritical("no unit heard on UDP port %u within %ld s", port, waitSeconds);
            app.exit(1);
        }
    });
    poll.start(20);
    exitCode = app.exec();
    bar.End();
    progress = nullptr;

    // A loop that ended before the unit was heard is a failure whatever code it returned; a plain
    // quit would otherwise give 0 and read as "done".
    if (!started)
        exitCode = kExitFailed;
    // Derived from the exit code, so the JSON line and the process status cannot disagree.
    const char* outcome = exitCode == kExitDone                  ? "done"
                          : exitCode == kExitRestartUnconfirmed ? "restart-unconfirmed"
                                                                : "failed";
    QJsonObject result{{"result", outcome},
                       {"image", image},
                       {"progress", double(pAHRS->flashProgress)}};
    if (!started)
        result["problem"] = QStringLiteral("no unit heard");
    else if (exitCode != kExitDone)
        result["problem"] = pAHRS->flashProblem.isEmpty()
                                ? QStringLiteral("the upgrade ended without saying why")
                                : pAHRS->flashProblem;
    // Printed before the draining below, so the caller does not wait for the result while threads
    // wind down.
    PrintJson(result);

    // Command threads get their chance to finish before the two global objects go, which are
    // deleted in the reverse order of their creation.
    DrainCommandChannel();
    delete pAHRS;
    pAHRS = nullptr;
    delete pGDL;
    pGDL = nullptr;
    return exitCode;
}
