// The who-is framework with scripted sources: which sources a request asks,
// in which order, what its receiver is told in each mode, the deadline for a
// silent source, failed-lookup entries, and the cache of caller names.
#include "client/contacts/contact_infos.h"
#include "client/contacts/whois.h"

#include <QApplication>
#include <QtTest>

namespace {

// What a scripted source does when asked.
enum class Answer { Now, Later, Never, Empty, Failure };

// Each create makes a new source, so the record has to live outside them; sources() empties it for
// the next round.
QStringList asked;  // the ids of the sources asked, in order

class ScriptedSource : public WhoIs {
public:
    ScriptedSource(const QString& id, Answer answer) : id_(id), answer_(answer) {}
    // A hit is named after its source and the number, as in "b:0521", so a report shows who
    // answered and that the conditions arrived.
    void query(const WhoIsSearchCondList& conditions) override {
        asked << id_;
        ContactObjectArray contacts;
        // The contact made with 2 stands for a failed lookup. It is delivered like a hit, so the
        // framework itself has to tell the two apart.
        ContactObject c(answer_ == Answer::Failure ? 2 : 0, id_);
        c.name = answer_ == Answer::Failure ? "lookup failed" : id_ + ":" + conditions.value("number");
        if (answer_ != Answer::Empty) contacts << c;
        switch (answer_) {
        case Answer::Never: return;
        // The timer is tied to this source, so nothing is sent once the source is deleted. The
        // lambda is mutable because result takes its contacts by non-const reference.
        case Answer::Later: QTimer::singleShot(20, this, [this, contacts]() mutable { emit result(contacts); }); return;
        // Now, Empty and Failure answer while query is still running, so the request must cope
        // with an answer before the call returns.
        default: emit result(contacts);
        }
    }

private:
    QString id_;
    Answer answer_;
};

// Always enabled and without settings, so only a request's own source list can keep one of these
// sources from qualifying.
class ScriptedFactory : public WhoIsFactory {
public:
    ScriptedFactory(const QString& id, Answer answer) : WhoIsFactory(id), answer_(answer) {}
    WhoIs* create() override { return new ScriptedSource(name(), answer_); }
    QString displayName() const override { return name(); }
    QPixmap icon() const override { return QPixmap(); }
    QList<Field> fields() const override { return {}; }
    void setEnabled(bool) override {}
    bool isEnabled() const override { return true; }

private:
    Answer answer_;
};

}  // namespace

class Receiver : public QObject {
    Q_OBJECT
public:
    // Holds copies, since the tests look at the reports after the request may already have been
    // cleaned up.
    struct Report {
        QStringList names;
        bool finished, firstHit;
        int total;
    };
    QList<Report> reports;
public slots:
    // The tests hand only the receiver to the manager and connect nothing to this slot themselves,
    // so its name and signature must stay as they are.
    void whoIsResult(WhoIsRequest* r) {
        QStringList names;
        for (const ContactObject& c : r->results()) names << c.name;
        reports << Report{names, r->finished(), r->firstHit(), r->total()};
        // Sent after the report is stored, for tests that need more from the request, such as
        // failures(), while it still exists.
        emit reported(r);
    }
signals:
    void reported(WhoIsRequest* r);
};

class WhoIsTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<WhoIsManager> manager_;

    // The manager is made before the factories register. They register in the table's order, which
    // is the order that wantAsked relies on.
    void sources(const QList<QPair<QString, Answer>>& table) {
        manager_ = std::make_unique<WhoIsManager>();
        for (const auto& [id, answer] : table) WhoIsFactory::registerFactory(new ScriptedFactory(id, answer));
        asked.clear();
    }

private slots:
    // The deadline is static and silentSource lowers it to 100 ms, so it is set again before each
    // test. Ten seconds is longer than the 5 seconds the tests wait, so the deadline cannot pass
    // for an answer elsewhere.
    void init() { WhoIsRequest::setSourceTimeout(10000); }
    void cleanup() { manager_.reset(); }

    void conditionsText() {
        WhoIsSearchCondList c{{"source", "norvia"}, {"number", "12"}};
        // The text follows the order of the keys, not that of insertion, so equal conditions give
        // equal texts.
        QCOMPARE(c.toString(), QString("number=12|source=norvia"));
        QCOMPARE(WhoIsSearchCondList().toString(), QString());
    }

    // Mode 0 wants the first hit only, mode 2 each source's answer. "b:0521;1;1;1" reads: one
    // contact from b, request finished, first hit, one contact in total.
    void orderAndModes_data() {
        QTest::addColumn<QList<int>>("answers");  // per source a..d
        QTest::addColumn<QStringList>("only");    // the request's source list
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("wantAsked");
        QTest::addColumn<QStringList>("wantReports");  // names;finished;firstHit;total
        const int now = int(Answer::Now), later = int(Answer::Later), empty = int(Answer::Empty),
                  fail = int(Answer::Failure);
        // The sources are asked one right after the other without waiting
        // for answers; a first hit is reported in the sources' order, each
        // source's answer as it comes (a request that has ended asks no more).
        QTest::newRow("first hit stops") << QList<int>{empty, now, now, now} << QStringList() << 0
                                         << QStringList{"a", "b"} << QStringList{"b:0521;1;1;1"};
        QTest::newRow("nobody") << QList<int>{empty, empty, empty, empty} << QStringList() << 0
                                << QStringList{"a", "b", "c", "d"} << QStringList{";1;0;0"};
        // b has not answered when c and d are asked, and both of them hit at once. Still b is
        // reported, because it stands before them; the failure entry of a does not count as a hit.
        QTest::newRow("failure entry goes on") << QList<int>{fail, later, now, now} << QStringList() << 0
                                               << QStringList{"a", "b", "c", "d"} << QStringList{"b:0521;1;1;1"};
        QTest::newRow("a later source waits for an earlier one")
            << QList<int>{later, now, empty, empty} << QStringList() << 0 << QStringList{"a", "b", "c", "d"}
            << QStringList{"a:0521;1;1;1"};
        QTest::newRow("only failures") << QList<int>{fail, fail, empty, empty} << QStringList() << 0
                                       << QStringList{"a", "b", "c", "d"} << QStringList{";1;0;0"};
        // The list only selects: b is asked before d although d is named first, and its hit then
        // spares d.
        QTest::newRow("registry order") << QList<int>{empty, now, empty, now} << QStringList{"d", "b"} << 0
                                        << QStringList{"b"} << QStringList{"b:0521;1;1;1"};
        // Empty answers bring no report. c adds its contact to that of a, so the total is 2 and
        // firstHit is 0; finished stays 0 here, and no closing report follows.
        QTest::newRow("each") << QList<int>{now, empty, later, empty} << QStringList() << 2
                              << QStringList{"a", "b", "c", "d"} << QStringList{"a:0521;0;1;1", "c:0521;0;0;2"};
        QTest::newRow("each, a slower source holds back no other")
            << QList<int>{later, now, empty, empty} << QStringList() << 2 << QStringList{"a", "b", "c", "d"}
            << QStringList{"b:0521;0;1;1", "a:0521;0;0;2"};
        QTest::newRow("each, last finds")
            << QList<int>{now, empty, empty, later} << QStringList() << 2 << QStringList{"a", "b", "c", "d"}
            << QStringList{"a:0521;0;1;1", "d:0521;0;0;2"};
        // With no source to ask there is no report at all, unlike "nobody" above, where the
        // sources were asked and one empty finished report comes.
        QTest::newRow("no source qualifies")
            << QList<int>{now, now, now, now} << QStringList{"x"} << 0 << QStringList() << QStringList();
    }
    void orderAndModes() {
        QFETCH(QList<int>, answers);
        QFETCH(QStringList, only);
        QFETCH(int, mode);
        QFETCH(QStringList, wantAsked);
        QFETCH(QStringList, wantReports);
        sources({{"a", Answer(answers[0])},
                 {"b", Answer(answers[1])},
                 {"c", Answer(answers[2])},
                 {"d", Answer(answers[3])}});
        Receiver receiver;
        manager_->query(&receiver, {{"number", "0521"}}, only, mode);
        // A caller may rely on query returning before its slot is called, even if a source answers
        // at once.
        QVERIFY(receiver.reports.isEmpty());  // never inside query
        // Waits until the request is gone and not just for a report, so surplus reports would be
        // caught as well. cleanUp is called on each try, since a request that has ended may still
        // be counted.
        QTRY_VERIFY_WITH_TIMEOUT(
            manager_->requestCount() == 0 ||
                [&] {
                    manager_->cleanUp();
                    return manager_->requestCount() == 0;
                }(),
            5000);
        QStringList got;
        for (const auto& r : receiver.reports)
            got << QString("%1;%2;%3;%4").arg(r.names.join(',')).arg(int(r.finished)).arg(int(r.firstHit)).arg(r.total);
        QCOMPARE(got, wantReports);
        QCOMPARE(asked, wantAsked);
    }

    // A source that never answers counts as empty after the deadline, is
    // named as failed and deleted; the others were asked beside it and the
    // request ends.
    void silentSource() {
        sources({{"a", Answer::Never}, {"b", Answer::Now}});
        // Must come after init, which has set the long deadline for this test too.
        WhoIsRequest::setSourceTimeout(100);
        Receiver receiver;
        QStringList failures;
        // The failures are read inside the signal, while the request is certain to exist.
        connect(&receiver, &Receiver::reported, this, [&](WhoIsRequest* r) { failures = r->failures(); });
        manager_->query(&receiver, {{"number", "1"}}, {}, 0);
        QTRY_COMPARE_WITH_TIMEOUT(receiver.reports.size(), 1, 5000);
        QCOMPARE(receiver.reports[0].names, QStringList{"b:1"});
        QCOMPARE(asked, (QStringList{"a", "b"}));
        QCOMPARE(failures, QStringList{"a: " + WhoIsRequest::tr("no_answer")});
        manager_->cleanUp();
        QCOMPARE(manager_->requestCount(), 0);

        // Each source's answer: the other's at once, the silent one named
        // when the deadline passes.
        sources({{"a", Answer::Never}, {"b", Answer::Now}});
        WhoIsRequest::setSourceTimeout(100);
        Receiver each;
        QList<QStringList> named;
        connect(&each, &Receiver::reported, this, [&](WhoIsRequest* r) { named << r->failures(); });
        manager_->query(&each, {{"number", "1"}}, {}, 2);
        QTRY_COMPARE_WITH_TIMEOUT(each.reports.size(), 2, 5000);
        QCOMPARE(each.reports[0].names, QStringList{"b:1"});
        // The answer of b does not end the request, as a is still open; only the deadline 100 ms
        // later finishes it and names a.
        QVERIFY(!each.reports[0].finished);
        QCOMPARE(named[0], QStringList());
        QVERIFY(each.reports[1].finished);
        QCOMPARE(named[1], QStringList{"a: " + WhoIsRequest::tr("no_answer")});

        sources({{"a", Answer::Never}});
        WhoIsRequest::setSourceTimeout(100);
        Receiver alone;
        manager_->query(&alone, {{"number", "1"}}, {}, 0);
        // With nothing but silence the receiver still gets its one closing report, so it is never
        // left waiting.
        QTRY_COMPARE_WITH_TIMEOUT(alone.reports.size(), 1, 5000);
        QVERIFY(alone.reports[0].finished);
        QCOMPARE(alone.reports[0].total, 0);
    }

    // The name cache: one query per number within the lifetime, the stand-in
    // at once, a stale entry returned while it is refreshed, and a failed
    // lookup never cached as a name.
    void contactInfos() {
        sources({{"a", Answer::Failure}, {"b", Answer::Later}});
        QDateTime now = QDateTime::currentDateTimeUtc();
        // The clock reads the local variable by reference, so a change to now moves the cache's
        // time without any waiting.
        InformationItemContactInfos::setClock([&] { return now; });
        // The clock must not outlive now. Declared after it, the guard resets the clock first,
        // also when a check fails.
        auto restore = qScopeGuard([] { InformationItemContactInfos::setClock(nullptr); });
        QnvObjectCache cache;
        ContactObject first = InformationItemContactInfos::contact(&cache, "0521");
        QCOMPARE(first.notStored, 1);
        QCOMPARE(first.name, QString("0521"));
        QCOMPARE(first.firstNumber(), QString("0521"));
        QCOMPARE(InformationItemContactInfos::contact(&cache, "0521").name, QString("0521"));
        // Polls through the cache itself, so each try is one more lookup of the same number; the
        // check of asked below proves that none of them started a second query.
        QTRY_COMPARE_WITH_TIMEOUT(InformationItemContactInfos::contact(&cache, "0521").name, QString("b:0521"), 5000);
        QCOMPARE(asked, (QStringList{"a", "b"}));  // one query

        // 301 seconds is beyond the lifetime of an entry: the next lookup still returns the old
        // name but starts a refresh.
        now = now.addSecs(301);
        QCOMPARE(InformationItemContactInfos::contact(&cache, "0521").name, QString("b:0521"));  // stale
        QCOMPARE(InformationItemContactInfos::contact(&cache, "0521").name, QString("b:0521"));
        // The refresh asks a and b once more, which takes the list from 2 to 4 entries. Had the
        // second stale lookup started its own query, there would be 6.
        QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 4, 5000);
        // Gives pending events a turn, so that a surplus query would show in the count.
        QTest::qWait(0);
        QCOMPARE(asked.size(), 4);  // the second lookup sent nothing
    }
};

// Receiver and WhoIsTest both have Q_OBJECT in this source file, so their moc output is included
// here, after both classes.
QTEST_MAIN(WhoIsTest)
#include "whois_test.moc"
