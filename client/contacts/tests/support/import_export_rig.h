// The contact import and export tests' rig: a real nvsock with its contact
// application and the users anna (25 contacts of her own) and bob, the
// forms' calls through a tap that keeps them as they went over the wire, a
// session the tests switch, and the steps that run an export or an import.
#pragma once

#include "client/baselib/translator.h"
#include "client/contacts/export_form.h"
#include "client/contacts/import_export.h"
#include "client/contacts/import_export_definition.h"
#include "client/contacts/import_form.h"
#include "support/contact_server.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTableView>
#include <QtTest>

namespace contacts_test {

// The 25 contacts of anna: every fifth with a second business number, every
// third with a private one; a business address each.
inline ContactObjectArray seedContacts() {
    ContactObjectArray out;
    for (int i = 0; i < 25; ++i) {
        ContactObject c(1, QString());
        c.name = QString("Name%1").arg(i, 2, 10, QChar('0'));
        c.firstname = QString("First%1").arg(i);
        c.company = i % 2 ? "Firm" : "";
        c.addCommunication(QString("0521 %1").arg(100000 + i), false, "fon", "business", "", 0, 0);
        if (i % 5 == 0) c.addCommunication(QString("0171 %1").arg(200000 + i), false, "fon", "business", "", 0, 0);
        if (i % 3 == 0) c.addCommunication(QString("030 %1").arg(300000 + i), false, "fon", "private", "", 0, 0);
        ContactObject::Address a;
        a.street = QString("Weg %1").arg(i);
        a.city = "Bielefeld";
        a.kind = "business";
        c.addresses << a;
        out << c;
    }
    return out;
}

inline QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

// The contact's stored fields as one text, for comparing two users' copies.
inline QString fieldsOf(const ContactObject& c) {
    QStringList comms;
    for (const auto& m : c.communications) comms << m.type + '/' + m.kind + '/' + m.number;
    comms.sort();  // the file's columns keep the field order, not the contact's
    QStringList parts{c.name, c.firstname, c.middlename, c.title, c.company, c.position, c.birthday};
    parts += comms;
    for (const auto& a : c.addresses)
        parts << a.kind + '/' + a.street + '/' + a.zip + '/' + a.city + '/' + a.country + '/' + a.province + '/' +
                     a.description;
    return parts.join(" | ");
}

// The base of the test classes: their initTestCase calls start(), their
// init reset().
class ImportExportRig : public QObject {
protected:
    ContactServer server_;
    std::unique_ptr<SoapTap> tap_;
    QString anna_, bob_;
    QTemporaryDir dir_;
    // Which session the forms send (tests switch it).
    QString sid_;
    QnvTranslator translator_;
    // Calls left before the forms' session turns invalid (-1: never).
    int validCalls_ = -1;

    WhoIsNorvia::Endpoint endpoint() {
        return {[this] { return tap_->url(); },
                [this] {
                    if (validCalls_ == 0) return QString("00000000000000000000000000000000");
                    if (validCalls_ > 0) --validCalls_;
                    return sid_;
                }};
    }

    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = dir_.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) return QString();
        return path;
    }
    void useDefinition(const QByteArray& text) {
        if (text.isEmpty()) ImportExportDefinition::global().reset();
        else QVERIFY(ImportExportDefinition::global().parse(writeFile("def.map", text)));
    }

    // Fetches the field information and runs one export to its end.
    void runExport(ExportForm& form, const QStringList& alsoSelect = {}) {
        form.getFieldInfo();
        QTRY_VERIFY_WITH_TIMEOUT(form.fieldList()->count() > 7, kServerWaitMs);
        for (const QString& text : alsoSelect) {
            const auto items = form.fieldList()->findItems(text, Qt::MatchExactly);
            QVERIFY2(items.size() == 1, qPrintable(text));
            items[0]->setSelected(true);
        }
        form.startExport();
        QTRY_VERIFY_WITH_TIMEOUT(form.request() == ExportForm::Finished, kServerWaitMs);
    }

    // Runs an import of a file to its result box (closed here): the box's text.
    QString runImport(ImportForm& form, const QString& file) {
        form.setFile(file);
        [&] { QVERIFY(form.startButton()->isEnabled()); }();
        form.import();
        QString text;
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(form.findChild<QMessageBox*>("import_result"), kServerWaitMs);
            auto* box = form.findChild<QMessageBox*>("import_result");
            text = box->text();
            QCOMPARE(form.runMode(), int(ImportForm::Idle));
            QVERIFY(!form.progressDialog());
            box->close();
            QTRY_VERIFY_WITH_TIMEOUT(!form.findChild<QMessageBox*>("import_result"), kServerWaitMs);
        }();
        return text;
    }

    static QList<int> counts(const QList<SoapTap::Call>& calls, bool reply) {
        QList<int> out;
        for (const auto& c : calls) out << (reply ? c.replyItems : c.requestItems);
        return out;
    }

    // A file of n contacts for the import, with a header line.
    QString contactsFile(const QString& name, int n, const QString& prefix) {
        QByteArray text = "contact_name;contact_firstname;fon_business\n";
        for (int i = 0; i < n; ++i) text += QString("%1%2;Imp;0521 %3\n").arg(prefix).arg(i).arg(500000 + i).toUtf8();
        return writeFile(name, text);
    }


    // Starts the server, makes both sessions and stores anna's contacts.
    void start() {
        QVERIFY(dir_.isValid());
        QVERIFY(translator_.load(NV_BINARY_DIR "/server/nvsock/nvdesk_en.lng"));
        QCoreApplication::installTranslator(&translator_);
        qnvSetLanguageFolder(NV_BINARY_DIR "/server/nvsock");  // the client's language files, as beside the program
        const QString error = server_.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        anna_ = server_.session("anna", "secret");
        bob_ = server_.session("bob", "bobpw");
        QVERIFY(!anna_.isEmpty() && !bob_.isEmpty());
        tap_ = std::make_unique<SoapTap>(server_.webPort());
        QCOMPARE(server_.store(anna_, seedContacts(), false).size(), 25);
    }
    // Before each test: no broken calls, anna's session, no definition.
    void reset() {
        tap_->clear();
        validCalls_ = -1;
        sid_ = anna_;
        ImportExportDefinition::global().reset();
    }
};

}  // namespace contacts_test
