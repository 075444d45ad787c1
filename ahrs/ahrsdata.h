// The QML singleton `AHRS`: what the pages see of the unit's attitude system, and the slots
// through which they command it.
#pragma once

#include <QQuickItem>

class CGDL90Base;

class AHRSData : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(bool alive READ isAlive NOTIFY aliveChanged)

public:
    explicit AHRSData(QQuickItem* parent = nullptr);
    ~AHRSData() override;

    bool isAlive() const { return alive; }

signals:
    void aliveChanged();

public slots:
    void setAlive(bool val);
    void setNewData(CGDL90Base* gdl);
    void openPort();

private:
    bool alive = false;
};

// The one singleton, made on the QML engine's first request.
extern AHRSData* pAHRS;
