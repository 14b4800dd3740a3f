/*
 * Reads configuration values from the server one at a time over a line connection and turns them
 * into lookup tables for ports, extensions and lines. Requests wait in a queue; sendNext sends
 * one, handleLine stores its answer and calls sendNext again, until the end marker raises finished
 * and CfgManager rebuilds its tables. state_ is 0 when idle, 1 while an item is awaited and 2
 * while a feature is. The end marker has to be queued last, since queueing it clears the old
 * answers and fixes the progress total.
 */
#include "client/link/nvsock_cfg.h"

#include <QDebug>

void nvsock_cfg::queueGet(quint8 module, quint8 element, quint16 index, int kind) {
    queue_.enqueue({Request::Get, keyOf(module, element, index), kind, {}});
    if (state_ == 0 && isGreeted()) sendNext();
}

void nvsock_cfg::queueFeature(const QString& name) {
    queue_.enqueue({Request::Feature, 0, 0, name});
    if (state_ == 0 && isGreeted()) sendNext();
}

void nvsock_cfg::queueEnd() {
    items_.clear();
    features_.clear();
    queue_.enqueue({Request::End, 0, 0, {}});
    // Counts the end marker too: in updateCfg, with nothing sent yet, this is 589 requests plus 1,
    // so 590.
    total_ = static_cast<int>(queue_.size());
    if (state_ == 0 && isGreeted()) sendNext();
}

void nvsock_cfg::reset() {
    queue_.clear();
    items_.clear();
    state_ = 0;
    total_ = 0;
    emit progress(0, 0);
}

// nullopt covers an item refused by the server as well as one not answered yet; an empty text is a
// value.
std::optional<QString> nvsock_cfg::item(quint8 module, quint8 element, quint16 index) const {
    auto it = items_.constFind(keyOf(module, element, index));
    if (it == items_.cend()) return std::nullopt;
    return *it;
}

std::optional<QString> nvsock_cfg::feature(const QString& name) const {
    auto it = features_.constFind(name);
    if (it == features_.cend()) return std::nullopt;
    return *it;
}

void nvsock_cfg::connected(ParamstrParser&) {
    state_ = 0;
    sendNext();
}

void nvsock_cfg::sendNext() {
    if (queue_.isEmpty()) {
        state_ = 0;
        return;
    }
    if (!isGreeted()) return;
    // Only one request is out at a time, because the answer is matched by currentKey_ or
    // currentFeature_, not by anything it carries.
    const Request r = queue_.dequeue();
    if (r.type == Request::End) {
        state_ = 0;
        emit progress(total_ - static_cast<int>(queue_.size()), total_);
        emit finished();
        return;
    }
    if (r.type == Request::Feature) {
        ParamstrParser line("get_meta");
        line.set("pool", pool_);
        line.set("func", "pbx_feature");
        line.set("param", r.feature);
        write(line.toServerString() + '\n');
        currentFeature_ = r.feature;
        state_ = 2;
    } else {
        static const char* const kWords[] = {"get_str", "get_str_b", "get_str_w"};
        ParamstrParser line(kWords[r.kind < 0 || r.kind > 2 ? 0 : r.kind]);
        line.set("pool", pool_);
        // Takes the key apart again: 0x0A0B0005 gives 10, 11 and 5.
        line.set("ogrp", QString::number(r.key >> 24));
        line.set("ugrp", QString::number((r.key >> 16) & 0xff));
        line.set("index", QString::number(r.key & 0xffff));
        write(line.toServerString() + '\n');
        currentKey_ = r.key;
        state_ = 1;
    }
    emit progress(total_ - static_cast<int>(queue_.size()), total_);
}

void nvsock_cfg::handleLine(ParamstrParser& p) {
    if (state_ != 1 && state_ != 2) return;
    const QString& cmd = p.command();
    if (cmd != "ok" && cmd != "err") {
        state_ = 0;
        // The end marker goes with the rest of the queue, so finished is not emitted for this run.
        queue_.clear();
        protocolFailure("error requesting configuration data");
        return;
    }
    if (state_ == 1) {
        if (cmd == "ok") items_.insert(currentKey_, p.value("value"));
        else items_.remove(currentKey_);
    } else {
        // A refused feature is stored empty, which CfgManager::finished reads as off.
        features_.insert(currentFeature_, cmd == "ok" ? p.value("value") : QString());
    }
    sendNext();
}

CfgManager::CfgManager() : cfg_("local") {
    connect(&cfg_, &nvsock_cfg::finished, this, &CfgManager::finished);
    connect(&cfg_, &nvsock_cfg::progress, this, &CfgManager::progress);
}

void CfgManager::updateCfg() {
    qDebug() << "cfg_manger: updateCfg";
    cfg_.reset();
    const Login l = source_ ? source_() : Login();
    cfg_.connect_to_nvsock(l.host, l.port, "cfg", l.user, l.password);
    cfg_.queueFeature("fnp");
    cfg_.queueFeature("rem_dial");
    for (int i = 0; i < 32; ++i) {
        cfg_.queueGet(5, 3, i, 0);
        cfg_.queueGet(5, 2, i, 0);
    }
    cfg_.queueGet(12, 5, 0, 0);
    cfg_.queueGet(0, 1, 0, 0);
    cfg_.queueGet(0, 0, 0, 1);
    for (int i = 0; i < 100; ++i) cfg_.queueGet(10, 0, i, 1);
    for (int i = 0; i < 32; ++i) {
        cfg_.queueGet(5, 2, i, 0);
        cfg_.queueGet(5, 3, i, 0);
    }
    for (int i = 0; i < 128; ++i) {
        cfg_.queueGet(15, 0, i, 0);
        cfg_.queueGet(15, 1, i, 0);
    }
    for (int i = 0; i < 100; ++i) cfg_.queueGet(10, 11, i, 1);
    cfg_.queueEnd();
    qDebug() << "cfg_manager: starting transfer";
    ready_ = false;
    emit requestStarted();
}

void CfgManager::finished() {
    qDebug() << "cfg_manager: finished transfer";
    const auto on = [this](const char* name) {
        const auto v = cfg_.feature(name);
        return v && v->toInt() != 0;
    };
    fnp_ = on("fnp");
    remDial_ = on("rem_dial");
    accessCode_ = cfg_.item(12, 5, 0).value_or(QString());
    ports_.clear();
    for (int i = 0; i < 128; ++i) {
        // Value 21 at index 4 gives ports_[21] = 4; when two indexes hold the same value, the
        // later wins. Without fnp_, an absent item from index 11 on stands for itself, 12 for 12.
        if (const auto v = cfg_.item(15, 1, i)) ports_[v->toInt()] = i;
        else if (!fnp_ && i > 10) ports_[i] = i;
    }
    extensions_.clear();
    for (int i = 0; i < 100; ++i)
        if (const auto v = cfg_.item(10, 0, i)) extensions_[v->toInt()] = i;
    lines_.clear();
    for (int i = 0; i < 32; ++i) {
        const auto name = cfg_.item(5, 2, i);
        const auto number = cfg_.item(5, 3, i);
        // A line needs both answers; an empty name is replaced by the number.
        if (name && number) lines_[*number] = name->isEmpty() ? *number : *name;
    }
    ready_ = true;
    emit requestFinished();
}

bool CfgManager::hasExtension(int extension) const {
    if (!remDial_) return true;
    // Extension 21 may lead to 4 in ports_ and 4 to 7 in extensions_; item 10, 11, 7 must then be
    // non-zero. An extension that is not in ports_ goes on as 0.
    const int p = ports_.value(extension, 0);
    if (!extensions_.contains(p)) return false;
    const auto v = cfg_.item(10, 11, static_cast<quint16>(extensions_.value(p)));
    return v && v->toInt() != 0;
}

QString CfgManager::lineName(const QString& number) const {
    if (lines_.contains(number)) return lines_.value(number);
    // An empty key is skipped, since each number begins with it. Key "5550" named "Sales" turns
    // "555012" into "Sales-12".
    for (auto it = lines_.cbegin(); it != lines_.cend(); ++it)
        if (!it.key().isEmpty() && number.startsWith(it.key())) return it.value() + '-' + number.mid(it.key().size());
    return number;
}
