// The dial pad: the twelve keys of a telephone, each sent as a tone through
// the PBX while the own extension has a connected call.
#pragma once

#include "client/link/connection_manager.h"

#include <QWidget>

class QFrame;
class QPushButton;

class MFVWindow : public QWidget {
    Q_OBJECT
public:
    // The keys, row by row.
    static constexpr const char* kKeys = "123456789*0#";

    MFVWindow(ConnectionManager* connections, QWidget* parent);
    QFrame* keyFrame() const { return frame_; }
    QPushButton* keyButton(QChar key) const;

    void sendKey(QChar key);

public slots:
    void toggleVisibility(bool show);
    void checkState();

signals:
    void visibilityChanged(bool visible);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    ConnectionManager* connections_;
    QFrame* frame_;
    QList<QPushButton*> buttons_;
    bool firstShow_ = true;
};
