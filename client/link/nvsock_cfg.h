// The configuration connection (service cfg) and the configuration manager:
// after every session login the manager asks the server, one request at a
// time, for the PBX items the client needs (line names and numbers, the line
// access code, the own area code, the extensions' CTI flags, the features
// "fnp" and "rem_dial") and builds its maps from the answers.
#pragma once

#include "client/link/nvsock_connection.h"

#include <QHash>
#include <QMap>
#include <QQueue>

#include <functional>
#include <optional>

class nvsock_cfg : public nvsock_connection {
    Q_OBJECT
public:
    explicit nvsock_cfg(const QString& pool) : pool_(pool) {}

    void queueGet(quint8 module, quint8 element, quint16 index, int kind);
    void queueFeature(const QString& name);
    void queueEnd();
    void reset();

    std::optional<QString> item(quint8 module, quint8 element, quint16 index) const;
    std::optional<QString> feature(const QString& name) const;
    int state() const { return state_; }

signals:
    void finished();
    void progress(int done, int total);

protected:
    void handleLine(ParamstrParser& params) override;
    void connected(ParamstrParser& greeting) override;

private:
    struct Request {
        enum { Get, Feature, End } type;
        quint32 key = 0;
        int kind = 0;
        QString feature;
    };
    static quint32 keyOf(quint8 module, quint8 element, quint16 index) {
        return (quint32(module) << 24) | (quint32(element) << 16) | index;
    }
    void sendNext();

    QString pool_;
    QQueue<Request> queue_;
    int state_ = 0;
    quint32 currentKey_ = 0;
    QString currentFeature_;
    QHash<quint32, QString> items_;
    QHash<QString, QString> features_;
    int total_ = 0;
};

class CfgManager : public QObject {
    Q_OBJECT
public:
    struct Login {
        QString host;
        int port = 0;
        QString user, password;
    };
    CfgManager();

    void setLoginSource(std::function<Login()> source) { source_ = std::move(source); }
    nvsock_cfg& connection() { return cfg_; }

    bool ready() const { return ready_; }
    bool fnp() const { return fnp_; }
    bool remDial() const { return remDial_; }
    std::optional<QString> item(quint8 module, quint8 element, quint16 index) const {
        return cfg_.item(module, element, index);
    }
    std::optional<QString> feature(const QString& name) const { return cfg_.feature(name); }
    // The line access code (item 12, 5, 0) and the PBX's own area code
    // (item 0, 1, 0) of the last transfer; "" before one.
    const QString& lineAccessCode() const { return accessCode_; }
    QString areaCode() const { return cfg_.item(0, 1, 0).value_or(QString()); }
    bool hasExtension(int extension) const;
    QString lineName(const QString& number) const;

public slots:
    void updateCfg();
    void finished();

signals:
    void requestStarted();
    void requestFinished();
    void progress(int done, int total);

private:
    nvsock_cfg cfg_;
    std::function<Login()> source_;
    bool ready_ = false, fnp_ = false, remDial_ = false;
    QString accessCode_;
    QMap<int, int> ports_, extensions_;
    QMap<QString, QString> lines_;
};
