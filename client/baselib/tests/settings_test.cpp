// Settings manager, local settings file, header state and Base64.
#include "client/baselib/settings.h"
#include "support/tools.h"

#include <QFile>
#include <QHeaderView>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTreeWidget>
#include <QtTest>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

namespace {

// A storage that records its saves and loads.
class RecordingStorage : public QnvSettingsStorage {
public:
    RecordingStorage() : QnvSettingsStorage("recording") {}
    // Writes nothing anywhere; saveResult lets a test play a storage that fails.
    bool save() override {
        ++saves;
        return saveResult;
    }
    // Reports success without supplying a value, so whatever the manager holds after a load did
    // not come from here.
    bool load() override {
        ++loads;
        return true;
    }
    int saves = 0;
    int loads = 0;
    bool saveResult = true;
};

// A manager with groups a, b and x in one recording storage (group "loose"
// has none), and a log of its signals in emission order.
struct Fixture {
    // The manager saves by itself, so one write outside a batch already counts as a save. The
    // storage pointer is kept to read the counters.
    Fixture() : manager(true), storage(new RecordingStorage) {
        manager.addStorage("local", storage);
        for (const char* group : {"a", "b", "x"}) manager.setGroupStorage(group, "local");
        // Both overloads of the signal go into one log with different prefixes, so a test can
        // check that the list comes before its groups.
        QObject::connect(&manager, qOverload<const QStringList&>(&QnvSettingsManager::settingsChanged),
                         [this](const QStringList& groups) { log << "list:" + groups.join(","); });
        QObject::connect(&manager, qOverload<const QString&>(&QnvSettingsManager::settingsChanged),
                         [this](const QString& group) { log << "group:" + group; });
    }
    // Leaves the load counter alone; only what follows is to be judged by log and saves.
    void reset() {
        log.clear();
        storage->saves = 0;
    }
    QnvSettingsManager manager;
    RecordingStorage* storage;
    QStringList log;
};

// One row of writeRules(): the steps to run, and the exact log and number of saves they must give.
struct WriteCase {
    const char* name;
    // May be null when the case needs no starting state.
    std::function<void(Fixture&)> prepare;  // before the counters are reset
    std::function<void(Fixture&)> act;
    QStringList log;
    int saves;
};

// Static, so the references and names handed out stay valid for the whole run. The test data
// carries only an index into this list, which spares registering the functions as a test data
// type.
const QList<WriteCase>& writeCases() {
    static const QList<WriteCase> cases = {
        {"one write outside a batch saves and signals",
         nullptr,
         [](Fixture& f) { f.manager.writeString("a", "k", "v"); },
         {"list:a", "group:a"},
         1},
        {"the stored value again changes nothing",
         [](Fixture& f) { f.manager.writeString("a", "k", "v"); },
         [](Fixture& f) { f.manager.writeString("a", "k", "v"); },
         {},
         0},
        {"an empty text under a missing key changes nothing",
         nullptr,
         [](Fixture& f) { f.manager.writeString("a", "missing", ""); },
         {},
         0},
        {"three writes in a batch: one save, one list in first-change order",
         nullptr,
         [](Fixture& f) {
             f.manager.beginChange();
             // Group b changes first and again last, yet is listed once and ahead of a. Both
             // groups share one storage, hence the single save.
             f.manager.writeString("b", "1", "x");
             f.manager.writeString("a", "1", "y");
             f.manager.writeString("b", "2", "z");
             f.manager.endChange();
         },
         {"list:b,a", "group:b", "group:a"},
         1},
        {"nested batches signal when the outermost closes",
         nullptr,
         [](Fixture& f) {
             f.manager.beginChange();
             f.manager.beginChange();
             f.manager.writeInt("a", "n", 5);
             f.manager.endChange();
             // Logged between the two closings, to show that the inner one had emitted nothing
             // yet.
             f.log << "inner closed";
             f.manager.endChange();
         },
         {"inner closed", "list:a", "group:a"},
         1},
        {"endChange alone acts as the end of the outermost batch",
         nullptr,
         [](Fixture& f) {
             // Marks a group without writing a value. The two calls together give one round of
             // signals and one save.
             f.manager.markGroupsChanged({"x"});
             f.manager.endChange();
         },
         {"list:x", "group:x"},
         1},
        {"noSave signals without saving, noSignal saves without signalling",
         nullptr,
         [](Fixture& f) {
             f.manager.beginChange();
             f.manager.writeString("a", "k", "1");
             // The arguments are noSave, then noSignal. This batch gives the only signals of the
             // case, the next one the only save.
             f.manager.endChange(true, false);
             f.manager.beginChange();
             f.manager.writeString("b", "k", "1");
             f.manager.endChange(false, true);
         },
         {"list:a", "group:a"},
         1},
        {"saving off: values and signals, no save",
         [](Fixture& f) { f.manager.setSavingOff(true); },
         [](Fixture& f) { f.manager.writeString("a", "k", "v"); },
         {"list:a", "group:a"},
         0},
        {"a group without storage is signalled, never saved",
         nullptr,
         [](Fixture& f) { f.manager.writeString("loose", "k", "v"); },
         {"list:loose", "group:loose"},
         0},
        {"a write by a receiver gets a further round",
         [](Fixture& f) {
             QObject::connect(&f.manager, qOverload<const QString&>(&QnvSettingsManager::settingsChanged),
                              [&f](const QString& group) {
                                  // The test for "a" keeps the receiver from answering the signal
                                  // its own write causes. The fixture connected its log first, so
                                  // "group:a" is recorded before this write.
                                  if (group == "a") f.manager.writeString("b", "echo", "1");
                              });
         },
         [](Fixture& f) { f.manager.writeString("a", "k", "v"); },
         {"list:a", "group:a", "list:b", "group:b"},
         2},
    };
    return cases;
}

// Fresh random bytes on every run, zero bytes included, so tests may rely on the size but not on
// the content.
QByteArray noise(int size) {
    QByteArray bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// Global because a Qt message handler is a plain function and cannot capture a test's variables.
QStringList warnings;

// While it is installed, messages of other types are dropped.
void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtWarningMsg) warnings << text;
}

// The placeholder keeps a file that cannot be opened from passing as an empty one.
QByteArray fileBytes(const QString& name) {
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

// A manager with the group "window" in the local settings file.
struct FileFixture {
    // Build it after XDG_CONFIG_HOME points at the test's folder. Without autoSave the tests
    // choose themselves when save() runs.
    explicit FileFixture(bool autoSave = false) : manager(autoSave) {
        manager.addStorage("registry", new QnvSettingsStorageRegistry("Software\\Olvek\\nvclient"));
        manager.setGroupStorage("window", "registry");
    }
    QnvSettingsManager manager;
};

// Turns a header's state into one string, so that two headers can be compared in a single check.
QString stateOf(const QHeaderView* header) {
    QString text;
    QTextStream out(&text);
    writeHeaderState(out, header);
    out.flush();
    return text;
}

}  // namespace

// Tests the settings code from the rules down to the bytes. A recording storage shows when the
// manager saves and signals; the real file storage is then run against temporary folders,
// including failed and killed saves; header state and Base64 come last. The file tests redirect
// XDG_CONFIG_HOME to a folder of their own and unset it when done, so that no later test looks
// into a deleted folder.
class SettingsTest : public QObject {
    Q_OBJECT
private slots:
    void writeRules_data() {
        QTest::addColumn<int>("row");
        for (int i = 0; i < writeCases().size(); ++i) QTest::newRow(writeCases()[i].name) << i;
    }
    void writeRules() {
        QFETCH(int, row);
        const WriteCase& c = writeCases()[row];
        Fixture f;
        // The order matters: the preparation may save and signal too, so the counters are cleared
        // after it and before the step under test.
        if (c.prepare) c.prepare(f);
        f.reset();
        c.act(f);
        QCOMPARE(f.log, c.log);
        QCOMPARE(f.storage->saves, c.saves);
    }

    void valueForms() {
        // No storage is attached, so these values live in the manager alone.
        QnvSettingsManager m(false);
        // The elements are joined with "|", and the empty one in the middle survives: a, nothing,
        // b gives "a||b".
        m.writeList("a", "l", {"a", "", "b"});
        QCOMPARE(m.readString("a", "l"), QString("a||b"));
        QCOMPARE(m.readList("a", "l"), QStringList({"a", "", "b"}));
        // The key needs a value first, because writing an empty text under a missing key changes
        // nothing. Once overwritten, the key exists with an empty value and reads as a list of one
        // empty element, not as the default.
        m.writeString("a", "e", "x");
        m.writeString("a", "e", "");
        QCOMPARE(m.readList("a", "e", {"def"}), QStringList({""}));
        QCOMPARE(m.readList("a", "none", {"def"}), QStringList({"def"}));
        m.writeString("a", "t", "abc");
        // The default stands in only for a missing key. Text that is no number reads as 0, not 7.
        QCOMPARE(m.readInt("a", "t", 7), 0);
        // Starts as true, so that false afterwards must have been set by the call.
        bool found = true;
        QCOMPARE(m.readInt("a", "missing", 7, &found), 7);
        QVERIFY(!found);
        // The length is given because the first byte is zero and would end a C string.
        const QByteArray bytes("\x00\x01\xff", 3);
        m.writeBytes("a", "b", bytes);
        QCOMPARE(m.readBytes("a", "b"), bytes);
        QString group, key;
        // Only the first two parts count; "rest" is dropped.
        splitSettingsKey("g:k:rest", group, key);
        QCOMPARE(group, QString("g"));
        QCOMPARE(key, QString("k"));
    }

    void loadSignalsLoadedGroupsWithoutSaving() {
        Fixture f;
        f.manager.writeString("a", "k", "v");
        f.reset();
        QVERIFY(f.manager.load());
        QCOMPARE(f.storage->loads, 1);
        QCOMPARE(f.storage->saves, 0);
        // Loading replaces what the manager held: the storage supplied no value, so "v" is gone
        // and the default comes back.
        QCOMPARE(f.manager.readString("a", "k", "gone"), QString("gone"));
        // A failing storage makes save() report failure while groups are pending.
        f.storage->saveResult = false;
        // The open batch holds the write back, so that save() has a pending group to fail on.
        f.manager.beginChange();
        f.manager.writeString("a", "k", "w");
        QVERIFY(!f.manager.save());
        // Closes the batch without a further attempt to save.
        f.manager.endChange(true);
    }

    // ------------------------------------------------ the local settings file

    void fileStorageRoundTrip() {
        QTemporaryDir dir;
        qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
        const QString file = dir.path() + "/Olvek/nvclient.conf";
        QDir().mkpath(dir.path() + "/Olvek");
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // One line of a group this manager does not handle and one key it never reads or
            // writes; both must outlive the save.
            f.write("other:kept=1\nwindow:old=stays\n");
        }
        // Picked for what the file format has to escape: line feed, CR and backslash in a value,
        // and "=" in a key, where it would end the key too early.
        const QList<QPair<QString, QString>> values = {
            {"umlaut", QString::fromUtf8("Grüße ✓ €")},
            {"lines", "one\ntwo\rthree\\four"},
            {"a/b=c", "x=y"},
        };
        {
            QnvSettingsManager m(true);
            auto* storage = new QnvSettingsStorageRegistry("Software\\Olvek\\nvclient");
            m.addStorage("registry", storage);
            m.setGroupStorage("window", "registry");
            QCOMPARE(storage->fileName(), file);
            // One batch, so that the three values are written in a single save when it closes.
            m.beginChange();
            for (const auto& [key, value] : values) m.writeString("window", key, value);
            m.endChange();
        }
        struct stat info {};
        QCOMPARE(::stat(file.toLocal8Bit().constData(), &info), 0);
        // The file was created above with ordinary permissions, so the save must narrow them to
        // the owner.
        QCOMPARE(info.st_mode & 0777, 0600u);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        // The old lines keep their place at the top; new keys follow them.
        QVERIFY(text.startsWith("other:kept=1\nwindow:old=stays\n"));
        // Only the "=" in the key is escaped. The first one without a backslash separates key and
        // value, so "x=y" can stand as it is.
        QVERIFY(text.contains("window:a/b\\=c=x=y\n"));
        QVERIFY(text.contains("window:lines=one\\ntwo\\rthree\\\\four\n"));

        // A new manager, so the values can only come from the file.
        QnvSettingsManager m(false);
        m.addStorage("registry", new QnvSettingsStorageRegistry("Software\\Olvek\\nvclient"));
        m.setGroupStorage("window", "registry");
        QStringList signalled;
        connect(&m, qOverload<const QStringList&>(&QnvSettingsManager::settingsChanged),
                [&](const QStringList& groups) { signalled = groups; });
        QVERIFY(m.load());
        QCOMPARE(signalled, QStringList({"window"}));
        for (const auto& [key, value] : values) QCOMPARE(m.readString("window", key, "missing"), value);
        QCOMPARE(m.readString("window", "old"), QString("stays"));
        // The group "other" has no storage here, so its line in the file is not loaded.
        QCOMPARE(m.readString("other", "kept", "not ours"), QString("not ours"));
        qunsetenv("XDG_CONFIG_HOME");
    }

    void fileStorageMissingFileFailsLoad() {
        QTemporaryDir dir;
        qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
        QnvSettingsManager m(false);
        m.addStorage("registry", new QnvSettingsStorageRegistry("Software\\Olvek\\nvclient"));
        m.setGroupStorage("window", "registry");
        // The folder is new and empty, so there is no file to read, and that counts as a failed
        // load.
        QVERIFY(!m.load());
        qunsetenv("XDG_CONFIG_HOME");
    }

    void fileStorageUnwritableFolderFailsSave() {
        QTemporaryDir dir;
        // A plain file stands where a parent folder would be needed. Unlike missing permissions,
        // this also stops a test run as root.
        QFile blocker(dir.path() + "/file");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        qputenv("XDG_CONFIG_HOME", (dir.path() + "/file/config").toUtf8());
        QnvSettingsManager m(false);
        m.addStorage("registry", new QnvSettingsStorageRegistry("Software\\Olvek\\nvclient"));
        m.setGroupStorage("window", "registry");
        // Inside the batch the write stays pending until save() is called, whose result is what
        // the test wants.
        m.beginChange();
        m.writeString("window", "k", "v");
        QVERIFY(!m.save());
        m.endChange(true);
        qunsetenv("XDG_CONFIG_HOME");
    }

    // A write that fails half-way (the file size limit) reports failure and
    // leaves the old file as it was.
    void fileStorageFailedWriteKeepsOldFile() {
        QTemporaryDir dir;
        qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
        QnvSettingsManager m(false);
        m.addStorage("registry", new QnvSettingsStorageRegistry("Software\\Olvek\\nvclient"));
        m.setGroupStorage("window", "registry");
        m.beginChange();
        m.writeString("window", "k", "old");
        // Saving works within an open batch. The batch is then closed without saving again, so the
        // file read below is the one written here.
        QVERIFY(m.save());
        m.endChange(true);
        const QString file = dir.path() + "/Olvek/nvclient.conf";
        QFile before(file);
        QVERIFY(before.open(QIODevice::ReadOnly));
        const QByteArray old = before.readAll();
        before.close();

        m.beginChange();
        // Far longer than the 512 bytes allowed below, so the write must break off part-way.
        m.writeString("window", "k", QString(4096, 'x'));
        rlimit saved{};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        // By default the signal ends the process. Ignored, it lets the write return an error that
        // the storage can report.
        auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        // Only the soft limit is lowered; the hard one stays, so the old value can be restored
        // without privileges.
        small.rlim_cur = 512;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // The result is kept and checked later: a failing QVERIFY returns at once and would leave
        // limit and signal handling changed for the tests that follow.
        const bool ok = m.save();
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        m.endChange(true);
        QVERIFY(!ok);
        QFile after(file);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), old);
        // Hidden files are listed as well, so a temporary file left by the failed save would show
        // up.
        QCOMPARE(QDir(dir.path() + "/Olvek").entryList(QDir::Files | QDir::Hidden), QStringList({"nvclient.conf"}));
        qunsetenv("XDG_CONFIG_HOME");
    }

    // A hand-edited file: lines without "=" and bytes that are not UTF-8
    // (in any group) are neither loaded nor changed by a save, and are
    // reported once; CR LF line ends leave no CR in values.
    void fileStorageKeepsWhatItCannotRead() {
        QTemporaryDir dir;
        qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
        const QString file = dir.path() + "/Olvek/nvclient.conf";
        QDir().mkpath(dir.path() + "/Olvek");
        // In Latin-1 the umlaut is a single byte, which is not valid UTF-8. The bad key below ends
        // in the middle of a two-byte character.
        const QByteArray otherLatin1 = "other:name=M\xfcller";
        const QByteArray noEquals = "a note without equals sign";
        const QByteArray badKey = "window:\xc3=1";
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The seven lines in order: Latin-1, no equals sign, CR LF, bad value, bad key, empty,
            // and a last line without a line feed. The warning must name 1, 2, 4 and 5; the empty
            // line is no error.
            f.write(otherLatin1 + "\n" + noEquals + "\n" + "window:crlf=value\r\n" + "window:bad=\xff\xfe\n" + badKey +
                    "\n\n" + "window:old=1");
        }
        warnings.clear();
        // Stays installed across the load and both saves, so that a repeated report would be
        // counted.
        QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
        FileFixture f;
        QVERIFY(f.manager.load());
        QCOMPARE(f.manager.readString("window", "crlf"), QString("value"));
        QCOMPARE(f.manager.readString("window", "bad", "default"), QString("default"));
        QCOMPARE(f.manager.readString("window", "old"), QString("1"));
        f.manager.beginChange();
        f.manager.writeString("window", "new", "x");
        f.manager.writeString("window", "crlf", "changed");
        // This save must leave the unreadable value of "bad" untouched, since nothing has been
        // written to that key yet.
        QVERIFY(f.manager.save());
        f.manager.writeString("window", "bad", "written");  // a readable key takes a new value
        QVERIFY(f.manager.save());
        f.manager.endChange(true);
        qInstallMessageHandler(previous);

        // Changed keys are rewritten in place and lose the CR. The old last line gets its line
        // feed before the new key is appended, or the two would run together.
        QCOMPARE(fileBytes(file), otherLatin1 + "\n" + noEquals + "\n" + "window:crlf=changed\n" +
                                      "window:bad=written\n" + badKey + "\n\n" + "window:old=1\nwindow:new=x\n");
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings[0].contains(file) && warnings[0].contains("line 1, 2, 4, 5"), qPrintable(warnings[0]));
        qunsetenv("XDG_CONFIG_HOME");
    }

    // A save killed (-9) while writing leaves its temporary file; the next
    // save removes it and leaves other files alone.
    void fileStorageRemovesWhatAKilledSaveLeft() {
        QTemporaryDir dir;
        qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
        const QString folder = dir.path() + "/Olvek";
        QDir().mkpath(folder);
        // Near misses for the cleanup: a backup, a suffix of four characters instead of six, and a
        // temporary file name belonging to another settings file.
        for (const char* name : {"nvclient.conf.backup", "nvclient.conf.new-keep", "other.conf.new-abc123"}) {
            QFile f(folder + '/' + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // The save has to die half-way, so it runs in a child, which also keeps the size limit and
        // the signal handler out of this process.
        const pid_t child = ::fork();
        if (child == 0) {
            // Past 512 bytes the write raises SIGXFSZ, which kills the save with -9.
            std::signal(SIGXFSZ, [](int) { ::kill(::getpid(), SIGKILL); });
            rlimit small{512, 512};
            ::setrlimit(RLIMIT_FSIZE, &small);
            FileFixture f;
            f.manager.beginChange();
            f.manager.writeString("window", "k", QString(4096, 'x'));
            // Not expected to return. If it does, _exit ends the child without running
            // destructors, since that of "dir" would delete the folder the parent still needs.
            f.manager.save();
            ::_exit(0);
        }
        QVERIFY(child > 0);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        // Rules out a child that finished its save and left normally.
        QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        const QStringList left = QDir(folder).entryList({"nvclient.conf.new-??????"}, QDir::Files);
        // Without exactly one leftover the cleanup below would prove nothing.
        QCOMPARE(left.size(), 1);

        FileFixture f(true);
        // With autoSave on, this single write already saves.
        f.manager.writeString("window", "k", "v");
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList({"nvclient.conf", "nvclient.conf.backup",
                                                                   "nvclient.conf.new-keep", "other.conf.new-abc123"}));
        // Nothing of the killed save's long value may have reached the real file.
        QCOMPARE(fileBytes(folder + "/nvclient.conf"), QByteArray("window:k=v\n"));
        qunsetenv("XDG_CONFIG_HOME");
    }

    // ------------------------------------------------ header state

    void headerStateText() {
        QTreeWidget tree;
        tree.setColumnCount(2);
        QHeaderView* header = tree.header();
        // A stretched last section would take up the free width, and its size would not be the 80
        // set below.
        header->setStretchLastSection(false);
        header->resizeSection(0, 100);
        header->resizeSection(1, 80);
        header->setSortIndicator(1, Qt::AscendingOrder);
        // Sort column 1, then 0 for ascending, then position and width of each column: column 0 at
        // position 0 with 100, column 1 at position 1 with 80.
        QCOMPARE(stateOf(header), QString("1 0 0 100 1 80 "));

        QTreeWidget other;
        other.setColumnCount(2);
        other.header()->setStretchLastSection(false);
        // Sort column 0, 1 for descending, and the columns swapped: column 0 goes to position 1
        // with width 50, column 1 to position 0 with width 60.
        QString text = "0 1 1 50 0 60 ";
        QTextStream in(&text);
        readHeaderState(in, other.header());
        QCOMPARE(other.header()->sortIndicatorSection(), 0);
        QCOMPARE(other.header()->sortIndicatorOrder(), Qt::DescendingOrder);
        QCOMPARE(other.header()->visualIndex(0), 1);
        QCOMPARE(other.header()->sectionSize(0), 50);
        QCOMPARE(other.header()->sectionSize(1), 60);
        // Writing the restored header must give back the same text, trailing space included.
        QCOMPARE(stateOf(other.header()), text);
    }

    // Kept under "window": stored without a change signal, restored, and an
    // empty value (or no settings) leaves the header as it is.
    void headerStateInTheSettings() {
        QnvSettingsManager settings(false);
        QTreeWidget tree;
        tree.setColumnCount(2);
        tree.header()->setStretchLastSection(false);
        tree.header()->resizeSection(0, 100);
        tree.header()->resizeSection(1, 80);
        tree.header()->setSortIndicator(1, Qt::AscendingOrder);
        QSignalSpy changed(&settings, qOverload<const QStringList&>(&QnvSettingsManager::settingsChanged));
        writeHeaderState(&settings, "list_header", tree.header());
        QCOMPARE(settings.readString("window", "list_header"), QString("1 0 0 100 1 80 "));
        QCOMPARE(changed.count(), 0);

        QTreeWidget other;
        other.setColumnCount(2);
        other.header()->setStretchLastSection(false);
        const QString before = stateOf(other.header());
        // Nothing is stored under this key, and the next call passes no settings at all; neither
        // may touch the header.
        readHeaderState(&settings, "other_header", other.header());
        readHeaderState(nullptr, "list_header", other.header());
        QCOMPARE(stateOf(other.header()), before);
        // The stored state does take effect on the same header, so the unchanged state above was
        // not due to a read that never works.
        readHeaderState(&settings, "list_header", other.header());
        QCOMPARE(stateOf(other.header()), stateOf(tree.header()));
    }

    // ------------------------------------------------ Base64

    void base64Layout() {
        // The result ends with a line feed even when there is nothing to encode.
        QCOMPARE(qnvBase64Encode(QByteArray()), QByteArray("\n"));
        // Five bytes are 40 bits: seven characters of six bits and one "=" to fill the group of
        // four.
        QCOMPARE(qnvBase64Encode(QByteArray(5, '\0')), QByteArray("AAAAAAA=\n"));
        // 54 bytes fill exactly one line of 72 characters. The break after the full line and the
        // closing line feed give two in a row.
        QCOMPARE(qnvBase64Encode(QByteArray(54, '\0')), QByteArray(72, 'A') + "\n\n");
        // 300 bytes become 400 characters. The first line takes 72 and the following ones 71, an
        // unevenness fixed here on purpose of comparison.
        const QList<QByteArray> lines = qnvBase64Encode(noise(300)).split('\n');
        QCOMPARE(lines.value(0).size(), 72);
        QCOMPARE(lines.value(1).size(), 71);
        QCOMPARE(lines.value(2).size(), 71);
        // Characters outside the alphabet are skipped, even between the two "=", and everything
        // after the padding is ignored: QUJD gives "ABC", RA== gives "D".
        QCOMPARE(qnvBase64Decode("QUJD RA=\x01=junk"), QByteArray("ABCD"));
        // A single "=" ends the data as well, so the valid group behind it is not decoded.
        QCOMPARE(qnvBase64Decode("QUI=QUJD"), QByteArray("AB"));
        // The last two characters lack their padding, and the incomplete group is dropped.
        QCOMPARE(qnvBase64Decode("QUJDRA"), QByteArray("ABC"));
        QCOMPARE(qnvBase64Decode(""), QByteArray());
    }

    void base64AgainstCoreutils_data() {
        QTest::addColumn<QByteArray>("bytes");
        // 0, 1 and 2 bytes cover no padding, two "=" and one "="; 54 is the size that just fills a
        // line.
        for (int n : {0, 1, 2, 5, 54}) QTest::newRow(qPrintable(QString("%1 bytes").arg(n))) << noise(n);
        QTest::newRow("noise") << noise(5000);
    }
    void base64AgainstCoreutils() {
        QFETCH(QByteArray, bytes);
        const QByteArray ours = qnvBase64Encode(bytes);
        const ToolResult plain = runTool("base64", {"-w0"}, bytes);
        QVERIFY(plain.finished);
        // The tool wrote no line breaks, so ours are removed, in a copy because the original is
        // decoded next.
        QCOMPARE(QByteArray(ours).replace("\n", ""), plain.out);
        // The tool must also accept our line layout, including the empty line after 54 bytes.
        const ToolResult decoded = runTool("base64", {"-d"}, ours);
        QVERIFY(decoded.finished);
        QCOMPARE(decoded.exitCode, 0);
        QCOMPARE(decoded.out, bytes);
        // The tool's default wrapping differs from ours, so the decoder may not depend on its own
        // line lengths.
        const ToolResult wrapped = runTool("base64", {}, bytes);
        QCOMPARE(qnvBase64Decode(wrapped.out), bytes);
    }
};

QTEST_MAIN(SettingsTest)
#include "settings_test.moc"
