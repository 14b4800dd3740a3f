// Signals every change of the clipboard (not of the selection), so that the
// client can offer to dial a number the user copied.
#pragma once

#include <QObject>

class QWidget;

class QnvClipWatch : public QObject {
    Q_OBJECT
public:
    explicit QnvClipWatch(QWidget* parent);
    ~QnvClipWatch() override;

    void install();
    void uninstall();
    bool isInstalled() const { return installed_; }

signals:
    void dataChanged();

private:
    bool installed_ = false;
};
