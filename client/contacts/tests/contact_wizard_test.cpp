// The contact wizard without a server: which option it opens with, the pages
// that follow each option, the Next button of the search page, Back to the
// first page restoring the caller's contact, the canonical number in the
// titles, and a server that cannot be reached ending in the error text.
#include "client/baselib/translator.h"
#include "client/contacts/contact_query_list.h"
#include "client/contacts/contact_wizard.h"
#include "client/contacts/whois_norvia.h"
#include "client/contacts/whois_search.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTcpServer>
#include <QtTest>

namespace {
// Upper bound for the waits, not a delay: the QTRY macros go on as soon as their condition holds.
constexpr int kWaitMs = 30000;

// The keys of the texts themselves, so that a test sees which text is shown.
class KeyTexts : public QTranslator {
public:
    // Gives back the source text, so the expectations below are keys such as "contact_error" and
    // do not depend on any language file.
    QString translate(const char*, const char* key, const char*, int) const override { return key; }
    // A QTranslator without a loaded file reports itself empty; this one has no file but does
    // supply texts.
    bool isEmpty() const override { return false; }
};

ContactObject numberContact() { return ContactObject::forNumber("030 / 123-45"); }

ContactObject otherSource() {
    ContactObject c(0, "outlook");
    c.name = "Store";
    c.firstname = "Stella";
    c.addCommunication("0401234", true, "fon", "business", "", 0, 0);
    return c;
}
}  // namespace

// The wizard works on the caller's contact itself, as the checks on own show. The contact is
// therefore declared before the wizard in each test and outlives it.
class ContactWizardTest : public QObject {
    Q_OBJECT
private:
    KeyTexts texts_;
    WhoIsNorvia::Endpoint server_;  // an address where nothing listens

private slots:
    void initTestCase() {
        QCoreApplication::installTranslator(&texts_);
        // Keeps the digits and nothing else: "030 / 123-45" becomes "03012345", which
        // numberInTitles expects from number().
        ContactObject::setNumberForms({[](const QString& n) {
                                           QString d;
                                           for (QChar c : n)
                                               if (c.isDigit()) d += c;
                                           return d;
                                       },
                                       nullptr, nullptr});
        // A server address where nothing listens: every call fails at once.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        // The system picked a free port. It must be read before close, since a closed server
        // reports port 0.
        const quint16 port = probe.serverPort();
        probe.close();
        // port is captured by value because the address is asked for long after this slot has
        // returned.
        server_ = {[port] { return QUrl(QString("http://127.0.0.1:%1/soap").arg(port)); },
                   [] { return QString("sid"); }};
    }
    void cleanupTestCase() {
        ContactObject::setNumberForms({});
        QCoreApplication::removeTranslator(&texts_);
    }

    void openingOption() {
        ContactObject own = numberContact();
        ContactWizard a(own, 0, server_);
        QVERIFY(a.createOption()->isChecked());
        // Import is meant for a contact from another source: it is disabled here and for the
        // stored "norvia" contact below, and preselected for the "outlook" one.
        QVERIFY(!a.importOption()->isEnabled());
        ContactObject stored(0, "norvia");
        stored.id = "7";
        ContactWizard b(stored, -1, server_);
        QVERIFY(b.createOption()->isChecked());
        QVERIFY(!b.importOption()->isEnabled());
        ContactObject other = otherSource();
        ContactWizard c(other, -1, server_);
        QVERIFY(c.importOption()->isChecked());
        QVERIFY(c.importOption()->isEnabled());
        QCOMPARE(c.windowTitle(), QString("Norvia Client"));
    }

    void numberInTitles() {
        ContactObject own = numberContact();
        ContactWizard w(own, -1, server_);
        QCOMPARE(w.number(), QString("03012345"));
        QCOMPARE(w.page(ContactWizard::ActionPage)->title(), QString("unknown_number").replace("%1", "03012345"));
        QCOMPARE(w.page(ContactWizard::SearchPage)->title(), QString("assign_to_contact").replace("%1", "03012345"));
    }

    void pageFlow_data() {
        QTest::addColumn<bool>("otherSource");
        QTest::addColumn<QString>("option");
        QTest::addColumn<QList<int>>("pages");
        QTest::addColumn<int>("mode");
        using W = ContactWizard;
        // pages includes the page the wizard opens with. The import row has no FormPage and goes
        // straight to DbLinkPage.
        QTest::newRow("create") << false << "create" << QList<int>{W::ActionPage, W::FormPage, W::DbLinkPage}
                                << int(W::CreateMode);
        QTest::newRow("assign") << false << "assign" << QList<int>{W::ActionPage, W::SearchPage} << int(W::AssignMode);
        QTest::newRow("import") << true << "import" << QList<int>{W::ActionPage, W::DbLinkPage} << int(W::ImportMode);
        QTest::newRow("create for a contact of another source")
            << true << "create" << QList<int>{W::ActionPage, W::FormPage, W::DbLinkPage} << int(W::CreateMode);
    }
    void pageFlow() {
        QFETCH(bool, otherSource);
        QFETCH(QString, option);
        QFETCH(QList<int>, pages);
        QFETCH(int, mode);
        // The fetched bool otherSource hides the function of the same name, so the call needs the
        // leading colons.
        ContactObject contact = otherSource ? ::otherSource() : numberContact();
        ContactWizard w(contact, -1, server_);
        // The wizard has to be shown first: QWizard enters its start page on show, and isVisible
        // in the loop below is false for the buttons of a hidden window.
        w.show();
        w.findChild<QRadioButton*>(option)->setChecked(true);
        QList<int> seen{w.currentId()};
        // Next as far as it goes (the search page's Next waits for a choice).
        for (int i = 0;
             i < 4 && w.button(QWizard::NextButton)->isVisible() && w.button(QWizard::NextButton)->isEnabled(); ++i) {
            // The loop ends where Next is hidden or disabled; the limit of four steps stops a flow
            // that would go on without end.
            w.next();
            seen << w.currentId();
        }
        QCOMPARE(seen, pages);
        QCOMPARE(w.mode(), mode);
    }

    void searchPageNext_data() {
        QTest::addColumn<int>("notStored");
        QTest::addColumn<int>("internal");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("server contact") << 0 << 0 << true;
        QTest::newRow("internal") << 0 << 1 << false;
        QTest::newRow("not stored") << 1 << 0 << false;
    }
    void searchPageNext() {
        QFETCH(int, notStored);
        QFETCH(int, internal);
        QFETCH(bool, enabled);
        ContactObject own = numberContact();
        ContactWizard w(own, -1, server_);
        w.show();
        w.assignOption()->setChecked(true);
        w.next();
        QCOMPARE(w.currentId(), int(ContactWizard::SearchPage));
        QVERIFY(!w.button(QWizard::NextButton)->isEnabled());
        ContactObject chosen(notStored, "norvia");
        chosen.id = "42";
        chosen.name = "Chosen";
        chosen.internal = internal;
        // Emitted by the test in place of a choice in the list. The wizard copies the chosen
        // contact into own in all three rows, also where Next then stays disabled.
        emit w.resultList()->entry_selected(chosen, 0);
        QCOMPARE(w.button(QWizard::NextButton)->isEnabled(), enabled);
        QCOMPARE(own.name, QString("Chosen"));
    }

    void backRestoresTheContact() {
        ContactObject own = numberContact();
        ContactWizard w(own, -1, server_);
        w.show();
        w.assignOption()->setChecked(true);
        w.next();
        ContactObject chosen(0, "norvia");
        chosen.id = "42";
        chosen.name = "Chosen";
        emit w.resultList()->entry_selected(chosen, 0);
        QCOMPARE(own.id, QString("42"));
        w.back();
        QCOMPARE(w.currentId(), int(ContactWizard::ActionPage));
        QCOMPARE(own.id, QString("-1"));
        QVERIFY(own.name.isEmpty());
        // chosen has no communication, so one entry here shows that Back restores the list with
        // the number and not just id and name.
        QCOMPARE(own.communications.size(), 1);
    }

    void downKeyMovesToTheList() {
        ContactObject own = numberContact();
        ContactWizard w(own, -1, server_);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.assignOption()->setChecked(true);
        w.next();
        // A widget has focus only inside the active window, hence the wait for exposure and the
        // activation before the key is sent.
        w.activateWindow();
        w.searchDialog()->simpleField()->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(w.searchDialog()->simpleField()->hasFocus(), kWaitMs);
        QTest::keyClick(w.searchDialog()->simpleField(), Qt::Key_Down);
        QTRY_VERIFY_WITH_TIMEOUT(w.resultList()->hasFocus(), kWaitMs);
    }

    void unreachableServer() {
        ContactObject own = numberContact();
        ContactWizard w(own, -1, server_);
        w.show();
        // A contact made from a number opens on the create option, so this goes to the form and
        // the next one to DbLinkPage.
        w.next();
        w.edit("name")->setText("Typed");
        w.next();
        QCOMPARE(w.currentId(), int(ContactWizard::DbLinkPage));
        // The failure may arrive after next() has returned, so the text is waited for. Finish must
        // be enabled afterwards, or the user could not leave the page that way.
        QTRY_COMPARE_WITH_TIMEOUT(w.statusLabel()->text(), QString("contact_error"), kWaitMs);
        QVERIFY(w.button(QWizard::FinishButton)->isEnabled());
        // The contact holds what the form left in it, not a stored contact.
        QCOMPARE(own.name, QString("Typed"));
        QCOMPARE(own.id, QString("-1"));
    }
};

QTEST_MAIN(ContactWizardTest)
#include "contact_wizard_test.moc"
