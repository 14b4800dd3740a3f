// The preference pages of the status monitor: the check list of extensions
// (ExtensionSelect, reordered by dragging in MyExtListView) with row-break
// markers for the monitor (StatusSelect), and its look (StatusPrefs).
#pragma once

#include "client/baselib/prefs_page.h"
#include "client/link/client_services.h"

#include <QCheckBox>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QMap>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QWidget>

struct ExtInfo;
class QVBoxLayout;

class MyExtListView : public QTreeWidget {
    Q_OBJECT
public:
    explicit MyExtListView(QWidget* parent);
    // Moves a dragged row onto a target row: before it when the drop lies
    // above the press, after it when below; equal positions change nothing.
    void moveRow(QTreeWidgetItem* dragged, QTreeWidgetItem* target, int pressY, int dropY);

public slots:
    void selectionChanged(QTreeWidgetItem* item) { selected_ = item; }
    void setOneUp(QTreeWidgetItem* item);
    void setOneDown(QTreeWidgetItem* item);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool pressed_ = false;
    QPoint pressPos_;
    QTreeWidgetItem* pressedRow_ = nullptr;
    QTreeWidgetItem* overRow_ = nullptr;
    QTreeWidgetItem* draggedRow_ = nullptr;
    QTreeWidgetItem* selected_ = nullptr;
};

class ExtensionSelect : public QnvPrefsPage {
    Q_OBJECT
public:
    static constexpr const char* kMarkerText = "----------";

    ExtensionSelect(QWidget* parent, const ClientServices& services, const QString& group, const QString& key,
                    const QString& label, bool restrict, int typeMask);
    MyExtListView* listView() const { return list_; }
    // The stored form of the rows: checked extensions and every marker, in row order.
    QStringList storedForm() const;
    // The rows as "value" with "+" for a checked extension (tests and the page).
    QStringList rows() const;
    bool markerSelected() const { return marker_; }

public slots:
    void apply() override;
    void selectAll();
    void selectNone();
    void insertLineWrap();
    void setCurrentItem(QTreeWidgetItem* item);
    void update();

signals:
    void wrapChanged(bool marker);

protected:
    // The page's column, for what a subclass adds below the list.
    QVBoxLayout* column() const { return column_; }

    const ClientServices& services_;

private:
    bool offered(const ExtInfo& e, bool typed) const;
    QTreeWidgetItem* extensionRow(const ExtInfo& e, bool checked);
    QTreeWidgetItem* markerRow();
    void fill(const QStringList& stored);
    void refresh(QTreeWidgetItem* row, const ExtInfo& e);

    QString group_, key_;
    int mask_;
    bool restrict_;
    MyExtListView* list_;
    bool marker_ = false;
    QVBoxLayout* column_;
};

class StatusSelect : public ExtensionSelect {
    Q_OBJECT
public:
    static constexpr int kTypeMask = 0x82209F;
    StatusSelect(QWidget* parent, const ClientServices& services, const QString& group, const QString& key,
                 const QString& label, bool restrict);
    QString title() const override;
    QPushButton* wrapButton() const { return wrap_; }

public slots:
    void setTextOnWrapButton(bool marker);

private:
    QPushButton* wrap_;
};

class StatusPrefs : public QnvPrefsPage {
    Q_OBJECT
public:
    StatusPrefs(QWidget* parent, const ClientServices& services);
    QString title() const override;
    // The tile mode the three boxes give.
    static int tileMode(bool number, bool name, bool picture);
    int tileMode() const;
    QCheckBox* box(const QString& which) const { return boxes_.value(which); }
    QSpinBox* pixSpin() const { return spin_; }
    QColor colour(const QString& key) const { return colours_.value(key); }
    void setColour(const QString& key, const QColor& c);
    QLabel* sample(const QString& key) const { return samples_.value(key); }
    const QFont& font() const { return font_; }

public slots:
    void extensionColor() { pick("extcolor"); }
    void busyExtensionColor() { pick("busyextcolor"); }
    void alertedExtensionColor() { pick("alertedextcolor"); }
    void holdExtensionColor() { pick("holdextcolor"); }
    void conferenceExtensionColor() { pick("conferenceextcolor"); }
    void backgroundColor() { pick("backcolor"); }
    void textColor() { pick("textcolor"); }
    void bookmarkBackColor() { pick("bookmark"); }
    void extensionFont();
    void numberToggled(bool on) { number_ = on; }
    void nameToggled(bool on) { name_ = on; }
    void pixToggled(bool on) { pix_ = on; }
    void setCurrent(int v) { pixSize_ = v; }
    void setColumns(int v) { columns_ = v; }
    void enableSpinBox(bool on) { spin_->setEnabled(on); }
    void apply() override;

private:
    void pick(const QString& key);

    const ClientServices& services_;
    int pixSize_, columns_;
    QMap<QString, QColor> colours_;
    QMap<QString, QLabel*> samples_;
    QMap<QString, QCheckBox*> boxes_;
    QFont font_;
    QLabel* fontLabel_;
    QSpinBox* spin_;
    bool number_ = true, name_ = true, pix_ = true;
};
