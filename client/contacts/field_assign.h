// The contact fields that columns of a file are assigned to
// (ContactFieldInfo), the widget on which the user assigns them by dragging
// fields onto columns (FieldAssignWidget) and the putting of one column's
// value into a contact (ContactFieldAssign).
#pragma once

#include "client/contacts/contact_object.h"

#include <QDataStream>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QWidget>

class DDListBox;
class QSpinBox;
class QTranslator;

struct ContactFieldInfo {
    enum Group { None = 0, Contact = 1, Communication = 2, Address = 3 };

    // name: "contact_name" ... "contact_birthday", a communication type
    // ("fon", "mobile", "email", "fax", "info", "web") or "address_street" ...
    // "address_description"; label its translation.
    QString name, label, type, kind;
    int group = None;
    int index = 0;

    // A field with its label translated from its name.
    static ContactFieldInfo make(const QString& name, int group, const QString& type = QString(),
                                 const QString& kind = QString(), int index = 0);

    // "---" for no label; else the label, " (kind)" and " [index + 1]" above 0.
    QString displayText() const;
    // displayText in the language of these texts (a key they lack stands as
    // it is, as in the user interface).
    QString displayText(const QTranslator& texts) const;
    // name, "_kind" (fon_business, address_street_private, contact_name).
    QString key() const;
    // key, "_index" above 0 (fon_business_1).
    QString indexedKey() const;
    // "group:name_type|kind_index" (2:fon_fon|business_0).
    QString persistentKey() const;
};

// A column's assignment in its stored form: the int 1, the column name,
// then the field (the int 1, name, label, type, kind, group, index).
void writeColumnAssignment(QDataStream& out, const QString& column, const ContactFieldInfo& field);
void readColumnAssignment(QDataStream& in, QString& column, ContactFieldInfo& field);

// Fills one contact from the values of its columns.
class ContactFieldAssign {
public:
    explicit ContactFieldAssign(ContactObject& contact) : contact_(contact) {}
    // Contact fields take any value, one of blanks only as empty; an empty
    // (or blank) communication or address value is ignored; every communication value is a communication of its own;
    // the address fields of one kind fill one address, a later value winning.
    void assign(const ContactFieldInfo& field, const QString& value);
    // Appends the collected addresses, business before private.
    void flush();
    // A birthday as the server stores it: a date written "d.m.yyyy" or
    // "yyyy-mm-dd" as "yyyy-mm-dd"; any other text as it is (trimmed).
    static QString birthdayText(const QString& value);

private:
    ContactObject& contact_;
    QMap<QString, ContactObject::Address> addresses_;
};

using ColumnAssignment = QPair<QString, ContactFieldInfo>;
using ColumnAssignmentList = QList<ColumnAssignment>;

class FieldAssignWidget : public QWidget {
    Q_OBJECT
public:
    explicit FieldAssignWidget(QWidget* parent = nullptr);

    // Sets the columns and rebuilds the left list; the number of columns.
    int setColumns(const ColumnAssignmentList& columns);
    const ColumnAssignmentList& columns() const { return columns_; }
    // Every field offered, in order (the empty record last).
    const QList<ContactFieldInfo>& fields() const { return fields_; }
    // The offered field of an indexed key; a key with an index above the
    // offered ones ("fon_business_3") gives the field of its kind without
    // index; the empty record when there is none.
    ContactFieldInfo fieldByKey(const QString& key) const;
    bool hasField(const QString& key) const;
    // The offered field of a column name, letter case ignored: its indexed
    // key, or its display text in the user interface's language or in any
    // other language the client ships (so that a file travels between
    // clients of different languages); a name with an index above the
    // offered ones ("fon_business_3", "Telefon (privat) [3]") gives the
    // field of its kind without index; the empty record when there is none.
    ContactFieldInfo fieldByName(const QString& name) const;
    int numComm() const { return numComm_; }
    int numAddr() const { return numAddr_; }
    DDListBox* columnList() const { return left_; }
    DDListBox* fieldList() const { return right_; }

public slots:
    void setFieldTypeNumComm(int n);
    void setFieldTypeNumAddr(int n);
    // A drop between the lists: the list where the drag started, its index
    // and the index where it was dropped.
    void fieldAssign(DDListBox* source, int from, int to);

private:
    void buildFields();
    void buildColumnList();

    ColumnAssignmentList columns_;
    QList<ContactFieldInfo> fields_;
    QMap<QString, ContactFieldInfo> byDisplay_, byKey_;
    // By key and by display text in every language, case folded.
    QMap<QString, ContactFieldInfo> byName_;
    int numComm_ = 1, numAddr_ = 1;
    DDListBox* left_;
    DDListBox* right_;
    QSpinBox* commSpin_;
    QSpinBox* addrSpin_;
};
