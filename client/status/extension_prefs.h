// The choice of the own extension (tool bar), the page of the watched
// extensions and the notification window's options, and the page that gives
// extensions a picture and sends it to the server.
#pragma once

#include "client/status/status_prefs.h"

#include <QComboBox>
#include <QMap>
#include <QPixmap>

class QnvSoapClient;
class QMessageBox;

class ExtensionClientSelect : public QComboBox {
    Q_OBJECT
public:
    static constexpr int kTypeMask = 0x82201F;
    ExtensionClientSelect(QWidget* parent, const ClientServices& services);
    // The extension number an entry stands for.
    int numberAt(int index) const { return numbers_.value(index, -1); }

public slots:
    void fillList() { fill(true); }
    void settingsChanged(const QStringList& groups);
    void entrySelected(int index);

private:
    void fill(bool fallback);

    const ClientServices& services_;
    QMap<int, int> numbers_;
};

class ExtensionSignaled : public ExtensionSelect {
    Q_OBJECT
public:
    static constexpr int kTypeMask = 0x8220BF;
    ExtensionSignaled(QWidget* parent, const ClientServices& services, const QString& group, const QString& key,
                      const QString& label, bool restrict);
    QString title() const override;
    QCheckBox* option(const QString& key) const { return options_.value(key); }
    QSpinBox* maxSpin() const { return max_; }

public slots:
    void apply() override;

private:
    QMap<QString, QCheckBox*> options_;
    QSpinBox* max_;
};

class ExtensionPrefs : public QnvPrefsPage {
    Q_OBJECT
public:
    static constexpr int kTypeMask = 0x8220BF;
    static constexpr int kMaxPicture = 50;
    ExtensionPrefs(QWidget* parent, const ClientServices& services);
    QString title() const override;
    // The pictures go to the server as they are assigned: nothing is left to write.
    void apply() override {}
    QTreeWidget* listView() const { return list_; }
    // A picture as it is sent: one larger than 50 x 50 scaled to fit.
    static QPixmap fitted(const QPixmap& picture);
    // Gives the selected rows' extensions the picture and sends them; false
    // when no row is selected.
    bool assignPicture(const QPixmap& picture);
    // Reads a picture file and assigns it; an unreadable file sends nothing
    // and tells the user.
    void assignFile(const QString& fileName);
    QMenu* defaultMenu() const { return menu_; }

public slots:
    void setSelection();
    void selectPixmap();
    void selectDefaultPixmap(int n);
    void soapResult(QnvSoapClient* client);
    void soapFault(QnvSoapClient* client);

signals:
    // A message box is about to be shown (tests answer it).
    void boxShown(QMessageBox* box);
    // The server has the pictures.
    void sent();

private:
    const ClientServices& services_;
    QTreeWidget* list_;
    QMenu* menu_;
    int scroll_ = 0;
};
