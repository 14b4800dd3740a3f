// The main window's caller list page: the filters the server applies
// (direction, reached, time, internal or external) or the missed calls only,
// the list of the own extension's calls with direction and state icons, and
// the actions on the selected calls (dial, staple dial, reminder, note,
// contact, delete, copy the number). A row asks the contact cache for its
// number's contact only when it is first painted, and again on every update
// of the cache.
#pragma once

#include "client/organiser/call_manager.h"

#include <QAbstractTableModel>
#include <QTreeView>
#include <QWidget>

#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QMenu;
class QTimer;
class QnvAction;
class CallListModel;

// Refreshes its row on every update of the contact information cache.
class CallListItemCO : public QObject {
    Q_OBJECT
public:
    CallListItemCO(CallListModel* model, int entryId) : model_(model), entryId_(entryId) {}
public slots:
    void update();

private:
    CallListModel* model_;
    int entryId_;
};

// One call of the list.
struct CallListItem {
    CallObject call;  // its contact replaced by the looked-up one
    int entry_id = 0;
    QString number, line;
    QString texts[7];
    QPixmap stateIcon, picture;
    bool painted = false;
    std::unique_ptr<CallListItemCO> co;
};

// The rows of the call list; data() of a row not yet painted starts its lookup.
class CallListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Number, Picture, Name, Time, Line, Winner, Duration, Columns };

    // Names and pictures come from the services' cache, texts follow their settings.
    explicit CallListModel(const ClientServices& services, QObject* parent = nullptr);
    ~CallListModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

    void clear();
    void add(const QList<CallObject>& calls);
    void remove(const QList<int>& rows);  // rows in any order
    CallListItem* item(int row) const {
        return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[row].get() : nullptr;
    }
    int rowOfEntry(int entryId) const;
    // Fills a row again from the contact cache and reports it changed.
    void refresh(int row);
    // The number of rows that asked for their contact so far.
    int lookups() const { return lookups_; }
    // Set while the view paints: only then does data() start a row's lookup
    // (the view also asks for data to measure rows).
    void setPainting(bool on) { painting_ = on; }

private:
    void fill(CallListItem& item) const;
    void refreshItem(CallListItem& item) const;
    QString winnerText(const CallObject& call) const;
    QString sortKey(const CallListItem& item, int column) const;

    const ClientServices& services_;
    std::vector<std::unique_ptr<CallListItem>> rows_;
    int sortColumn_ = Time;
    Qt::SortOrder sortOrder_ = Qt::DescendingOrder;
    mutable int lookups_ = 0;
    mutable bool inData_ = false;
    bool painting_ = false;
};

class CallListTab : public QWidget {
    Q_OBJECT
public:
    CallListTab(const ClientServices& services, CallManager* calls, QWidget* parent = nullptr);
    ~CallListTab() override;

    QTreeView* list() const { return list_; }
    CallListModel* model() const { return model_; }
    QComboBox* filter(int i) const { return boxes_[i]; }
    QCheckBox* missedBox() const { return missed_; }
    QWidget* filterRow() const { return filterRow_; }
    // The actions by name: reminder, dial, staple, note, contact, delete, copy.
    QnvAction* action(const QString& name) const { return actions_.value(name); }
    CallListItem* currentItem() const;
    int selectedCount() const { return selected_; }
    // The pop-up of the last context menu (for tests).
    QMenu* lastPopup() const { return popup_; }
    // Widens the columns whose title or texts (those of the rows in view)
    // they cut; a column is never narrowed. Runs after every change of the
    // rows.
    void fitColumns();

public slots:
    void update();
    void addNewEntry();
    void setFirstItem();
    void setSelectedItem(const QModelIndex& index);
    void checkSelection();
    void checkSelectionAfterEventLoop();
    void settingsChanged(const QString& group);
    void saveSelect(const QString& text);
    void saveReachedState(const QString& text);
    void saveTimeState(const QString& text);
    void saveInExt(const QString& text);
    void setMissedCallsBox(bool on);
    void enableFilter(bool on);
    void dial();
    void dial(const QModelIndex& index);
    void startDial(const ContactObject& contact, int index);
    void stapleDial();
    void newNote();
    void editContact();
    void openReminder();
    void deleteCall();
    void copyNumber();
    void addressSelected(int index);
    void contextMenu(const QPoint& pos);

signals:
    void dial(const ContactObject& contact, int index);
    void newNoteEdit(ContactObject& contact, int index);
    void createReminder(const ContactObject& contact);
    void editContact(const ContactObject& contact);
    void createContact(ContactObject& contact, int index);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void saveFilter(int box, const char* key, const QString& text);
    void updateActions();
    void updateContactLook();
    void selectRow(int row);

    const ClientServices& services_;
    CallManager* calls_;
    QWidget* filterRow_;
    QComboBox* boxes_[4];
    QCheckBox* missed_;
    QTreeView* list_;
    CallListModel* model_;
    QMap<QString, QnvAction*> actions_;
    QPersistentModelIndex current_;
    int selected_ = 0;
    bool guard_ = false;
    QMenu* popup_ = nullptr;
    QTimer* fit_ = nullptr;
};
