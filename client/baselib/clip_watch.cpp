/*
 * Passes on the clipboard's change signal between install() and uninstall(); installed_ keeps a
 * repeated install() from connecting twice, which would report each change twice.
 */
#include "client/baselib/clip_watch.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QWidget>

QnvClipWatch::QnvClipWatch(QWidget* parent) : QObject(parent) {}

QnvClipWatch::~QnvClipWatch() { uninstall(); }

void QnvClipWatch::install() {
    if (installed_) return;
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &QnvClipWatch::dataChanged);
    installed_ = true;
}

void QnvClipWatch::uninstall() {
    if (!installed_) return;
    disconnect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &QnvClipWatch::dataChanged);
    installed_ = false;
}
