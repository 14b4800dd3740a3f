/*
 * Describes contact fields, writes imported texts into a contact through them, and lets the user
 * match file columns to fields. A field is identified by group, name, type, kind and index, from
 * which its display text and keys are formed. The widget rebuilds its field list and three lookup
 * maps together whenever the offered numbers change, and a drag between the two lists stores a
 * copy of the field with the column. ContactFieldAssign takes the values one by one and holds back
 * addresses, so flush() has to follow a contact's last value.
 */
#include "client/contacts/field_assign.h"

#include "client/baselib/dd_list_box.h"
#include "client/baselib/translator.h"

#include <QCoreApplication>
#include <QDate>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QRegularExpression>
#include <QSpinBox>
#include <QVBoxLayout>

#include <initializer_list>

namespace {

// Uses the widget's translation context, so that ContactFieldInfo finds the same texts as the
// widget. Without a translation the key itself comes back.
QString tr(const QString& key) { return QCoreApplication::translate("FieldAssignWidget", key.toUtf8().constData()); }

// The text of a key in a language's texts, else the key.
QString textIn(const QTranslator& texts, const QString& key) {
    // Unlike QCoreApplication::translate(), a QTranslator gives an empty text for an unknown key,
    // hence the fallback.
    const QString text = texts.translate("FieldAssignWidget", key.toUtf8().constData());
    return text.isEmpty() ? key : text;
}

// The index counts from 0 but is shown from 1, and the first field has no number: label "Phone",
// kind "business" and index 3 give "Phone (business) [4]". fieldByName() strips this bracket form
// again, so the two must stay in step. An empty label stands for no field and gives "---".
QString displayOf(const QString& label, const QString& kindText, int index) {
    if (label.isEmpty()) return "---";
    QString text = label;
    if (!kindText.isEmpty()) text += " (" + kindText + ")";
    if (index > 0) text += QString(" [%1]").arg(index + 1);
    return text;
}

const char* const kContactFields[] = {"contact_name",    "contact_firstname", "contact_middlename", "contact_title",
                                      "contact_company", "contact_position",  "contact_birthday"};
const char* const kCommTypes[] = {"fon", "mobile", "email", "fax", "info", "web"};
const char* const kAddressFields[] = {"address_street",  "address_zip",      "address_city",
                                      "address_country", "address_province", "address_description"};
const char* const kKinds[] = {"business", "private"};

}  // namespace

ContactFieldInfo ContactFieldInfo::make(const QString& name, int group, const QString& type, const QString& kind,
                                        int index) {
    ContactFieldInfo f;
    f.name = name;
    // Translated once, on creation; a field made before a change of language keeps its old label.
    f.label = name.isEmpty() ? QString() : tr(name);
    f.type = type;
    f.kind = kind;
    f.group = group;
    f.index = index;
    return f;
}

QString ContactFieldInfo::displayText() const {
    return displayOf(label, kind.isEmpty() ? QString() : tr("kind_" + kind), index);
}

// Starts from the name instead of the label, because the label is already in the language of the
// user interface.
QString ContactFieldInfo::displayText(const QTranslator& texts) const {
    return displayOf(name.isEmpty() ? QString() : textIn(texts, name),
                     kind.isEmpty() ? QString() : textIn(texts, "kind_" + kind), index);
}

QString ContactFieldInfo::key() const { return kind.isEmpty() ? name : name + '_' + kind; }

// Index 0 adds nothing, so the first field's key equals key(); index 3 gives "fon_business_3". The
// number here is the raw index, one less than the one displayed.
QString ContactFieldInfo::indexedKey() const { return index > 0 ? key() + '_' + QString::number(index) : key(); }

// Holds all parts that tell fields apart, but not the label, so it is the same in each language. A
// "fon" field of kind "business" with index 1 gives "fon_fon|business_1" after the group number
// and a colon. The type is part of it because indexedKey() leaves it out.
QString ContactFieldInfo::persistentKey() const {
    return QString("%1:%2_%3|%4_%5").arg(group).arg(name, type, kind).arg(index);
}

// The stream has no field names, so readColumnAssignment() must read the same items in the same
// order and widths. The two leading ones stand before the column and before the field.
void writeColumnAssignment(QDataStream& out, const QString& column, const ContactFieldInfo& field) {
    out << qint32(1) << column << qint32(1) << field.name << field.label << field.type << field.kind
        << qint32(field.group) << qint32(field.index);
}

void readColumnAssignment(QDataStream& in, QString& column, ContactFieldInfo& field) {
    // Group and index go through qint32 variables to match the width written.
    qint32 version = 0, group = 0, index = 0;
    in >> version >> column >> version >> field.name >> field.label >> field.type >> field.kind >> group >> index;
    field.group = group;
    field.index = index;
}

// Returns yyyy-MM-dd for a real date: "24.12.1970 00:00" becomes "1970-12-24" and "1970-1-5"
// becomes "1970-01-05". Other input comes back trimmed but otherwise unchanged, so that no text is
// lost.
QString ContactFieldAssign::birthdayText(const QString& value) {
    // "24.12.1970" (and "1970-12-24" as it stands, a time after either
    // dropped); two-digit years are not guessed at.
    static const QRegularExpression dotted("^\\s*(\\d{1,2})\\.(\\d{1,2})\\.(\\d{4})(?:\\s.*)?$");
    static const QRegularExpression iso("^\\s*(\\d{4})-(\\d{1,2})-(\\d{1,2})(?:[ T].*)?$");
    int year = 0, month = 0, day = 0;
    if (const QRegularExpressionMatch m = dotted.match(value); m.hasMatch()) {
        day = m.captured(1).toInt();
        month = m.captured(2).toInt();
        year = m.captured(3).toInt();
    } else if (const QRegularExpressionMatch m = iso.match(value); m.hasMatch()) {
        year = m.captured(1).toInt();
        month = m.captured(2).toInt();
        day = m.captured(3).toInt();
    }
    // Without a match all three numbers are still 0, which is no valid date, so unmatched text and
    // impossible dates such as 31.02.1970 take the same way out.
    const QDate date(year, month, day);
    return date.isValid() ? date.toString("yyyy-MM-dd") : value.trimmed();
}

// Puts one value into the contact being built. For contact fields a blank value clears the member,
// while blank communications and addresses are skipped, so they create no empty entries. A field
// without a group has no effect.
void ContactFieldAssign::assign(const ContactFieldInfo& field, const QString& value) {
    const bool blank = value.trimmed().isEmpty();
    switch (field.group) {
    case ContactFieldInfo::Contact: {
        if (field.name == "contact_birthday") {
            contact_.birthday = birthdayText(value);
            break;
        }
        // Maps names to members, so a new plain field needs only an entry here. The birthday never
        // gets this far, as it is converted above.
        static const QMap<QString, QString ContactObject::*> members = {
            {"contact_name", &ContactObject::name},
            {"contact_firstname", &ContactObject::firstname},
            {"contact_middlename", &ContactObject::middlename},
            {"contact_title", &ContactObject::title},
            {"contact_company", &ContactObject::company},
            {"contact_position", &ContactObject::position},
            {"contact_birthday", &ContactObject::birthday}};
        // A value of blanks only is no value.
        if (auto it = members.constFind(field.name); it != members.cend())
            contact_.*(it.value()) = blank ? QString() : value;
        break;
    }
    case ContactFieldInfo::Communication:
        // Each value becomes an entry of its own, so several columns of the same type and kind add
        // up instead of replacing each other.
        if (!blank) contact_.addCommunication(value, true, field.type, field.kind, QString(), 0, 0);
        break;
    case ContactFieldInfo::Address: {
        if (blank) break;
        static const QMap<QString, QString ContactObject::Address::*> members = {
            {"address_street", &ContactObject::Address::street},
            {"address_zip", &ContactObject::Address::zip},
            {"address_city", &ContactObject::Address::city},
            {"address_country", &ContactObject::Address::country},
            {"address_province", &ContactObject::Address::province},
            {"address_description", &ContactObject::Address::description}};
        // The first non-blank part creates the address of this kind; street, zip and city arrive
        // in separate calls and meet here.
        ContactObject::Address& address = addresses_[field.kind];
        if (auto it = members.constFind(field.name); it != members.cend()) address.*(it.value()) = value;
        address.kind = field.kind;
        break;
    }
    default: break;
    }
}

// Call once after a contact's last value: until then its addresses are not in the contact.
// Clearing keeps them from being added again to the next one.
void ContactFieldAssign::flush() {
    for (const ContactObject::Address& a : std::as_const(addresses_)) contact_.addresses << a;  // kinds in order
    addresses_.clear();
}

FieldAssignWidget::FieldAssignWidget(QWidget* parent) : QWidget(parent) {
    setObjectName("FieldAssignWidget");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    left_ = new DDListBox(this);
    left_->setObjectName("columns");
    layout->addWidget(left_);

    auto* numbers = new QVBoxLayout;
    numbers->setSpacing(4);
    commSpin_ = new QSpinBox(this);
    commSpin_->setObjectName("comm_fields");
    commSpin_->setRange(1, 10);
    commSpin_->setSuffix(" " + tr("comm_fields"));
    // Shown in place of number and suffix at the minimum of 1, which allows a singular text.
    commSpin_->setSpecialValueText(" " + tr("comm_fields_1"));
    addrSpin_ = new QSpinBox(this);
    addrSpin_->setObjectName("addr_fields");
    addrSpin_->setRange(1, 10);
    addrSpin_->setSuffix(" " + tr("addr_fields"));
    addrSpin_->setSpecialValueText(" " + tr("addr_fields_1"));
    numbers->addWidget(commSpin_);
    numbers->addWidget(addrSpin_);
    numbers->addStretch(1);
    layout->addLayout(numbers);

    right_ = new DDListBox(this);
    right_->setObjectName("fields");
    right_->setMinimumSize(450, 250);
    layout->addWidget(right_, 1);

    // Connected only now, because setRange() above already moves the spin boxes from 0 to 1, and
    // the slots rebuild right_, which did not exist at that point.
    connect(commSpin_, &QSpinBox::valueChanged, this, &FieldAssignWidget::setFieldTypeNumComm);
    connect(addrSpin_, &QSpinBox::valueChanged, this, &FieldAssignWidget::setFieldTypeNumAddr);
    connect(left_, &DDListBox::dragAction, this, &FieldAssignWidget::fieldAssign);
    connect(right_, &DDListBox::dragAction, this, &FieldAssignWidget::fieldAssign);
    buildFields();
    buildColumnList();
}

void FieldAssignWidget::setFieldTypeNumComm(int n) {
    numComm_ = n;
    // Keeps the spin box in step when the number comes from code. setValue() calls this slot again
    // through valueChanged, and the comparison ends the recursion.
    if (commSpin_->value() != n) commSpin_->setValue(n);
    buildFields();
}

void FieldAssignWidget::setFieldTypeNumAddr(int n) {
    numAddr_ = n;
    if (addrSpin_->value() != n) addrSpin_->setValue(n);
    buildFields();
}

// Rebuilds the offered fields, the maps and the right list as one, since each must reflect the
// same set. With both numbers at 1 there are 7 + 12 + 12 fields plus the empty one, 32 rows; a
// second set of communications makes 44. Columns already assigned keep their own copies of fields,
// even of ones no longer offered.
void FieldAssignWidget::buildFields() {
    fields_.clear();
    for (const char* name : kContactFields) fields_ << ContactFieldInfo::make(name, ContactFieldInfo::Contact);
    for (int n = 0; n < numComm_; ++n)
        for (const char* kind : kKinds)
            for (const char* type : kCommTypes)
                fields_ << ContactFieldInfo::make(type, ContactFieldInfo::Communication, type, kind, n);
    for (int n = 0; n < numAddr_; ++n)
        for (const char* kind : kKinds)
            for (const char* name : kAddressFields)
                fields_ << ContactFieldInfo::make(name, ContactFieldInfo::Address, QString(), kind, n);
    // The empty field, shown as "---" at the end of the list; assigning it to a column removes the
    // column's field.
    fields_ << ContactFieldInfo();
    // QMap::insert() replaces an existing entry, so for equal names the field inserted last is the
    // one found. The order of the loops below therefore sets the priority.
    byDisplay_.clear();
    byKey_.clear();
    byName_.clear();
    right_->clear();
    // The other languages' display texts first, so that the user
    // interface's own and then the keys win where two fields share a name.
    for (const auto& [language, texts] : qnvShippedLanguages())
        for (const ContactFieldInfo& f : std::as_const(fields_))
            if (f.group != ContactFieldInfo::None) byName_.insert(f.displayText(*texts).toCaseFolded(), f);
    for (const ContactFieldInfo& f : std::as_const(fields_)) {
        byDisplay_.insert(f.displayText(), f);
        byKey_.insert(f.indexedKey(), f);
        if (f.group != ContactFieldInfo::None) byName_.insert(f.displayText().toCaseFolded(), f);
        right_->addItem(f.displayText());
    }
    for (const ContactFieldInfo& f : std::as_const(fields_))
        if (f.group != ContactFieldInfo::None) byName_.insert(f.indexedKey().toCaseFolded(), f);
}

namespace {

// The field of a name in fields; a communication or address beyond the
// offered numbers (the name with an index that one of indexed strips) gives
// the field of its kind without index: the index only counts fields apart,
// the import puts each value in all the same.
ContactFieldInfo findField(const QMap<QString, ContactFieldInfo>& fields, const QString& name,
                           std::initializer_list<const QRegularExpression*> indexed) {
    // An exact match goes first, so an index within the offered numbers finds its own field and
    // only those beyond lose theirs. With one communication set offered, "fon_business_3" is not
    // found and falls back to "fon_business".
    if (auto it = fields.constFind(name); it != fields.cend()) return it.value();
    for (const QRegularExpression* pattern : indexed) {
        const QRegularExpressionMatch m = pattern->match(name);
        if (!m.hasMatch()) continue;
        auto it = fields.constFind(m.captured(1));
        if (it != fields.cend() && it->group >= ContactFieldInfo::Communication) return it.value();
    }
    return ContactFieldInfo();
}

const QRegularExpression& keyIndexed() {
    static const QRegularExpression pattern("^(.+)_([0-9]+)$");  // fon_business_3
    return pattern;
}

}  // namespace

// Case counts here, unlike in fieldByName(). An unknown key gives the empty field, which
// hasField() tells by its group.
ContactFieldInfo FieldAssignWidget::fieldByKey(const QString& key) const {
    return findField(byKey_, key, {&keyIndexed()});
}

// Accepts keys as well as display texts in any shipped language, without regard to case. The name
// is folded like the map's keys, and the patterns work on the folded text.
ContactFieldInfo FieldAssignWidget::fieldByName(const QString& name) const {
    static const QRegularExpression displayIndexed("^(.+) \\[[0-9]+\\]$");  // Phone (business) [4]
    return findField(byName_, name.toCaseFolded(), {&keyIndexed(), &displayIndexed});
}

bool FieldAssignWidget::hasField(const QString& key) const { return fieldByKey(key).group != ContactFieldInfo::None; }

int FieldAssignWidget::setColumns(const ColumnAssignmentList& columns) {
    columns_ = columns;
    buildColumnList();
    return static_cast<int>(columns_.size());
}

// Called after each change of columns_. Clearing the list loses the current row, so it is
// remembered and restored if it still exists.
void FieldAssignWidget::buildColumnList() {
    const int current = left_->currentRow();
    left_->clear();
    int widest = 0;
    const QFontMetrics metrics(left_->font());
    for (const auto& [column, field] : std::as_const(columns_)) {
        const QString text = QString("%1 (%2)").arg(column, field.displayText());
        left_->addItem(text);
        widest = std::max(widest, metrics.horizontalAdvance(text));
    }
    // The width follows the longest text plus 30 pixels, up to 300: a text of 200 gives 230, one
    // of 290 gives 300. An empty list gets 150.
    left_->setFixedWidth(columns_.isEmpty() ? 150 : std::min(widest + 30, 300));
    if (current >= 0 && current < left_->count()) left_->setCurrentRow(current);
}

// Serves drags in both directions: from is a row of the source list and to a row of the other one.
// A drag from the right starts with the field, so the two are swapped. Rows outside either list
// change nothing.
void FieldAssignWidget::fieldAssign(DDListBox* source, int from, int to) {
    int column = from, field = to;
    if (source == right_) std::swap(column, field);
    if (column < 0 || column >= columns_.size() || field < 0 || field >= right_->count()) return;
    // Found by its text, which is the key buildFields() used for the same row.
    columns_[column].second = byDisplay_.value(right_->item(field)->text());
    buildColumnList();
    // Selects the column just assigned, since the rebuild restores the row that was current
    // before.
    left_->setCurrentRow(column);
}
