// A who-is source of the test that answers from a table of its own, its
// factory, and the sample contact the screenshots show in such a table.
#pragma once

#include "client/baselib/settings.h"
#include "client/baselib/translator.h"
#include "client/contacts/contact_object.h"
#include "client/contacts/whois.h"

#include <QPixmap>
#include <QPointer>
#include <QTimer>

#include <utility>

namespace contacts_test {

// Answers with the contacts of its table whose name begins with the searched
// name, or that hold the searched number, a moment after the query; a held
// one answers only when the test lets it (answerHeld).
class TableSource : public WhoIs {
public:
    TableSource(const ContactObjectArray& table, bool held) : table_(table), held_(held) {}
    void query(const WhoIsSearchCondList& c) override {
        ContactObjectArray found;
        for (const ContactObject& contact : table_) {
            if (c.contains("name") && contact.name.startsWith(c.value("name"))) found << contact;
            if (c.contains("number") && contact.indexOfNumber(c.value("number")) >= 0) found << contact;
        }
        if (held_) {
            found_ = found;
            heldSources() << this;
            return;
        }
        QTimer::singleShot(10, this, [this, found]() mutable { emit result(found); });
    }

    // The held sources that have not answered yet.
    static QList<QPointer<TableSource>>& heldSources() {
        static QList<QPointer<TableSource>> sources;
        return sources;
    }
    static void answerHeld() {
        for (const QPointer<TableSource>& s : std::exchange(heldSources(), {}))
            if (s) emit s->result(s->found_);
    }

private:
    ContactObjectArray table_, found_;
    bool held_;
};

// A source by its id, capabilities and search fields; one that is not
// configurable is always on, the others keep their switch in the settings.
// Its name in the lists is its id in capitals unless the test gives a title.
class TableFactory : public WhoIsFactory {
public:
    TableFactory(QnvSettingsManager* settings, const QString& id, int caps, bool configurable, QList<Field> fields = {})
        : WhoIsFactory(id, settings), caps_(caps), configurable_(configurable), fields_(std::move(fields)) {}
    WhoIs* create() override { return new TableSource(table, held); }
    QString displayName() const override { return title.isEmpty() ? name().toUpper() : title; }
    QPixmap icon() const override { return picture; }
    QList<Field> fields() const override { return fields_; }
    void setEnabled(bool on) override { settings()->writeInt(name(), "enable", on ? 1 : 0); }
    bool isEnabled() const override {
        return !configurable_ || WhoIsEnv::readInt(settings(), name(), "enable", 0) != 0;
    }
    int capabilities() const override { return caps_; }
    bool isConfigurable() const override { return configurable_; }
    ContactObjectArray table;
    bool held = false;
    QString title;
    QPixmap picture;

private:
    int caps_;
    bool configurable_;
    QList<Field> fields_;
};

// A server contact with a company, an office number and a mobile number,
// both on the power-dial list.
inline ContactObject sampleContact() {
    ContactObject c(0, "norvia");
    c.name = "Müller";
    c.firstname = "Anna";
    c.company = "Müller & Co";
    c.id = "5";
    c.addCommunication("0521 100200", true, "fon", "business", "Office", 1, 0);
    c.addCommunication("0171 300400", true, "mobile", "business", QString(), 2, 0);
    return c;
}

// The server's contacts as the screenshots show them: under the server's name
// and icon, a table that holds the sample contact.
inline TableFactory* sampleServerSource(QnvSettingsManager* settings) {
    auto* factory = new TableFactory(settings, "norvia", 15, false, {{"contact.name", "Name", "name"}});
    factory->table = {sampleContact()};
    factory->title = "Norvia";
    factory->picture = qnvImage("norvia.png");
    return factory;
}

}  // namespace contacts_test
