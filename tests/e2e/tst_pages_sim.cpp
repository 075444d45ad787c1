// The link and traffic pages' models against vextral-sim with the receiver's worker threads and
// the real clock: the link sentence follows the unit (attitude live, no attitude sentences,
// silence), and the traffic copy holds the simulated targets where their paths put them.
#include "flightpaths.h"
#include "gdl90base.h"
#include "linkstatus.h"
#include "simprocess.h"
#include "trafficview.h"

#include <QGuiApplication>
#include <QtTest>

#include <cmath>

class PagesSimTest : public QObject {
    Q_OBJECT
private slots:
    void linkSentenceFollowsTheUnit_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("live") << QStringList() << "Attitude live";
        QTest::newRow("no attitude sentences")
            << QStringList{"--no-attitude-sentences"} << "The unit sends no attitude sentences";
        QTest::newRow("calibrating")
            << QStringList{"--filter-status", "1"} << "AHRS filter calibrating";
    }
    void linkSentenceFollowsTheUnit() {
        QFETCH(QStringList, options);
        QFETCH(QString, sentence);
        CGDL90 gdl(0);
        gdl.OpenPort();
        gdl.Start();
        LinkStatus status;
        status.setReceiver(&gdl);
        status.setRunning(true);
        SimProcess sim;
        QVERIFY(sim.Start(gdl.BoundPort(), options));
        // Generous: the page refreshes once a second, the unit's status once a second.
        QTRY_VERIFY_WITH_TIMEOUT(status.sentence() == sentence, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(status.unitLine().startsWith("Unit at 127.0.0.1 port"), 5000);
        QVERIFY(status.details().join('\n').contains("Datagrams"));
        // The unit stops: the sentence turns to the silence.
        QVERIFY(sim.Stop());
        QTRY_VERIFY_WITH_TIMEOUT(status.sentence().startsWith("No datagram for"), 15000);
    }

    void trafficCopyHoldsTheSimulatedTargets() {
        CGDL90 gdl(0);
        gdl.OpenPort();
        gdl.Start();
        TrafficView view;
        view.setReceiver(&gdl);
        view.setRunning(true);
        SimProcess sim;
        QVERIFY(sim.Start(gdl.BoundPort(), {"--scenario", "traffic"}));
        const int n = int(sim::simTargets().size());
        QTRY_VERIFY_WITH_TIMEOUT(view.ownshipKnown() && view.rows().size() == n, 15000);
        // Every target in the list at the distance its path gives, give or take the distance
        // flown in a few seconds and the ownship's own turn.
        for (const sim::SimTarget& t : sim::simTargets()) {
            bool found = false;
            for (const QVariant& row : view.rows()) {
                const QVariantMap m = row.toMap();
                if (m["name"].toString() != QString::fromLatin1(t.callsign))
                    continue;
                found = true;
                const double nm = m["distance"].toString().section(' ', 0, 0).toDouble();
                QVERIFY2(std::abs(nm - t.startRangeNm) < 2.0,
                         qPrintable(QString("%1 at %2 NM").arg(t.callsign).arg(nm)));
            }
            QVERIFY2(found, t.callsign);
        }
        QVERIFY(sim.Stop());
    }
};

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    PagesSimTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pages_sim.moc"
