// The search field of the lookup sources: simple mode (one text, a name or a
// number, searched 500 ms after the last key in the sources that can) and
// complex mode (one line edit per search field of a chosen source, texts kept
// across sources by their generic key); and the preferences page that lists
// the configurable sources with their enable boxes and option panes.
#pragma once

#include "client/baselib/prefs_page.h"

#include "client/contacts/whois.h"

#include <QHash>
#include <QMap>
#include <QTimer>
#include <QWidget>

class QCheckBox;
class QGridLayout;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

class WhoIsSearchDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDelayMs = 500;
    // The source list follows the sources' switches in the settings (when given).
    explicit WhoIsSearchDialog(QnvSettingsManager* settings = nullptr, QWidget* parent = nullptr,
                               const QString& name = QString());

    // A text counts as a number when it begins with "#" or "*", or with two
    // digits once all but digits, "#" and "*" are dropped ("+" read as "00").
    static bool looksLikeNumber(const QString& text);

    void setSources(const QStringList& sources);
    void setComplexAllowed(bool on);

    QLineEdit* simpleField() const { return simple_; }
    QPushButton* complexButton() const { return complex_; }
    QTreeWidget* sourceList() const { return sourceList_; }
    QWidget* complexRow() const { return complexRow_; }
    const QString& currentSource() const { return currentSource_; }
    // The line edit of a field of the current source (by its key).
    QLineEdit* field(const QString& key) const;

public slots:
    void setText(const QString& text);
    void clear();
    void selectAll();
    void clearSearch();
    void settingsChanged(const QStringList& groups);
    void setMode(bool on);
    void sourceSelected();
    void textChanged(const QString& text);
    void startSearch();

signals:
    void search(const QStringList& sources, const WhoIsSearchCondList& conditions);

private:
    void fillSources();

    QLineEdit* simple_;
    QPushButton* complex_;
    QWidget* complexRow_;
    QTreeWidget* sourceList_;
    QWidget* grid_ = nullptr;
    QVBoxLayout* gridHolder_;
    QMap<QString, QString> fieldMap_;  // field key -> generic key
    QList<QLineEdit*> edits_;
    QLineEdit* firstField_ = nullptr;
    QString currentSource_;
    QStringList filter_;
    bool complexAllowed_ = false;
    QTimer delay_;
};

class WhoIsPrefs : public QnvPrefsPage {
    Q_OBJECT
public:
    // apply() writes the sources' settings as one change.
    explicit WhoIsPrefs(QnvSettingsManager* settings, QWidget* parent = nullptr);
    QString title() const override;
    // The enable box of a source (null when the source is not listed).
    QCheckBox* enableBox(const QString& source) const;
    QWidget* pane(const QString& source) const { return panes_.value(source); }

public slots:
    // The sources' panes first, in the sources' order, then the enable boxes.
    void apply() override;

private:
    QnvSettingsManager* settings_;
    QList<QnvPrefsPage*> paneList_;
    QHash<QCheckBox*, WhoIsFactory*> boxes_;
    QHash<QString, QWidget*> panes_;
};
