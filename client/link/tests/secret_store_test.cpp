// The secret store: with no session bus the key is an owner-only file and a
// value sealed with another key reads ""; on a real keyring (gnome-keyring
// in a session bus of its own) the key is the keyring's item, as
// secret-tool sees it.
#include "client/link/secret_store.h"
#include "client/baselib/tests/support/tools.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

int modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

QByteArray userName() {
    const QByteArray u = qgetenv("USER");
    return u.isEmpty() ? QByteArray("user") : u;
}

}  // namespace

class SecretStoreTest : public QObject {
    Q_OBJECT
private slots:
    void keyFileWithoutBus() {
        if (qEnvironmentVariableIsSet("NV_KEYRING_CHILD")) QSKIP("runs in the parent");
        QTemporaryDir dir;
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
        SecretStore store;
        const QString sealed = store.seal("p\\w\"x");
        QVERIFY(!sealed.isEmpty());
        QVERIFY(!sealed.contains("p\\w"));
        QCOMPARE(store.open(sealed), QString("p\\w\"x"));
        const QString file = dir.filePath("data/Olvek/nvclient.key");
        QCOMPARE(store.keyPlace(), file);
        QCOMPARE(modeOf(file), 0600);
        QCOMPARE(modeOf(dir.filePath("data/Olvek")), 0700);
        QCOMPARE(QFileInfo(file).size(), 32);
        // A second store of the same user reads the same key.
        SecretStore again;
        QCOMPARE(again.open(sealed), QString("p\\w\"x"));
        // Another user's key (a copied value) and damaged values read "".
        SecretStore other(dir.filePath("other/nvclient.key"), false);
        QCOMPARE(other.open(sealed), QString());
        QByteArray bytes = QByteArray::fromBase64(sealed.toLatin1());
        bytes[bytes.size() - 1] = char(bytes[bytes.size() - 1] ^ 1);
        QCOMPARE(store.open(QString::fromLatin1(bytes.toBase64())), QString());
        QCOMPARE(store.open("not base64 !"), QString());
        QCOMPARE(store.open(""), QString());
        // Each seal draws a fresh nonce.
        QVERIFY(store.seal("p\\w\"x") != sealed);
    }

    // Runs keyringChild in a session bus with gnome-keyring.
    void keyring() {
        if (qEnvironmentVariableIsSet("NV_KEYRING_CHILD")) QSKIP("runs in the parent");
        QTemporaryDir dir;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", dir.path());
        env.insert("XDG_DATA_HOME", dir.filePath("data"));
        env.insert("XDG_RUNTIME_DIR", dir.path());
        env.insert("NV_KEYRING_CHILD", "1");
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        const QString script =
            "printf 'pw' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; exec \"$0\" "
            "keyringChild";
        p.start("dbus-run-session", {"--", "sh", "-c", script, QCoreApplication::applicationFilePath()});
        QVERIFY(p.waitForStarted(30000));
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished(10000);
            QFAIL("the keyring run did not end");
        }
        const QByteArray out = p.readAll();
        QVERIFY2(p.exitCode() == 0 && out.contains("PASS   : SecretStoreTest::keyringChild()"), out.constData());
    }

    void keyringChild() {
        if (!qEnvironmentVariableIsSet("NV_KEYRING_CHILD")) QSKIP("runs under the keyring's session bus");
        SecretStore store;
        const QString sealed = store.seal("geheim");
        QCOMPARE(store.keyPlace(), QString("keyring"));
        QCOMPARE(store.open(sealed), QString("geheim"));
        QVERIFY(!QFileInfo::exists(SecretStore::defaultKeyFile()));
        const ToolResult looked = runTool("secret-tool", {"lookup", "user", QString::fromLatin1(userName())}, {});
        QVERIFY2(looked.finished && looked.exitCode == 0, looked.err.constData());
        QCOMPARE(QByteArray::fromBase64(looked.out.trimmed()).size(), 32);
        SecretStore again;
        QCOMPARE(again.open(sealed), QString("geheim"));
    }
};

QTEST_MAIN(SecretStoreTest)
#include "secret_store_test.moc"
