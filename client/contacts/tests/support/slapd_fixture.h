// A slapd of the test's own: a directory "dc=contact" filled by slapadd from
// LDIF text (inetOrgPerson entries, an auxiliary class that allows
// companyName), userPassword readable only for binds, served on a port.
#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace contacts_test {

// start writes the configuration, loads the entries offline with slapadd and only then runs slapd,
// so a test finds the complete directory from its first search on. The folder is declared before
// the process and so outlives it: the destructor ends slapd before its database files are removed.
class SlapdFixture {
public:
    static bool available() {
        for (const char* tool : {"/usr/sbin/slapd", "/usr/sbin/slapadd", "/usr/bin/ldapsearch"})
            if (!QFile::exists(tool)) return false;
        return true;
    }
    // start writes this suffix and person writes its DNs with the same text spelled out, so they
    // must change together.
    static constexpr const char* kBase = "dc=contact";

    // One person under the base; extra holds further "attr: value" lines.
    static QByteArray person(const QString& uid, const QString& sn, const QString& givenName,
                             const QByteArray& extra = QByteArray()) {
        const QString cn = givenName.isEmpty() ? sn : givenName + ' ' + sn;
        QByteArray out = "dn: uid=" + uid.toUtf8() +
                         ",dc=contact\nobjectClass: inetOrgPerson\n"
                         "objectClass: nvContact\nuid: " +
                         uid.toUtf8() + "\n";
        // The double colon marks Base64, so names with umlauts or leading blanks need no LDIF
        // escaping. uid goes into the DN as it is and must need none.
        out += "cn:: " + cn.toUtf8().toBase64() + "\nsn:: " + sn.toUtf8().toBase64() + "\n";
        if (!givenName.isEmpty()) out += "givenName:: " + givenName.toUtf8().toBase64() + "\n";
        // The last newline makes the blank line that ends the entry, but only if extra ends with a
        // newline of its own; otherwise the next entry would run on into this one.
        return out + extra + "\n";
    }

    // "" when slapd serves the entries on the port.
    QString start(const QByteArray& entries, int port) {
        port_ = port;
        if (!dir_.isValid()) return "no temporary folder";
        const QString db = dir_.filePath("db");
        QDir().mkpath(db);
        const QString conf = dir_.filePath("slapd.conf");
        QFile cf(conf);
        if (!cf.open(QIODevice::WriteOnly)) return "slapd.conf not written";
        // slapd takes the first access rule that matches, so the one for userPassword has to stand
        // before the one for everything. nvContact is auxiliary, which lets an inetOrgPerson entry
        // carry it beside its own class.
        cf.write(("include /etc/ldap/schema/core.schema\ninclude /etc/ldap/schema/cosine.schema\n"
                  "include /etc/ldap/schema/inetorgperson.schema\n"
                  "attributetype ( 1.3.6.1.4.1.55555.1.1 NAME 'companyName' SUP name )\n"
                  "objectclass ( 1.3.6.1.4.1.55555.2.1 NAME 'nvContact' SUP top AUXILIARY MAY ( companyName ) )\n"
                  "modulepath /usr/lib/ldap\nmoduleload back_mdb\n"
                  "pidfile " +
                  dir_.filePath("slapd.pid") +
                  "\nsizelimit unlimited\ndatabase mdb\n"
                  "maxsize 104857600\nsuffix \"dc=contact\"\n"
                  "rootdn \"cn=admin,dc=contact\"\ndirectory " +
                  db +
                  "\n"
                  "access to attrs=userPassword by anonymous auth by * none\naccess to * by * read\n")
                     .toUtf8());
        cf.close();
        QFile lf(dir_.filePath("data.ldif"));
        if (!lf.open(QIODevice::WriteOnly)) return "data.ldif not written";
        lf.write("dn: dc=contact\nobjectClass: dcObject\nobjectClass: organization\no: contact\ndc: contact\n\n");
        lf.write(entries);
        lf.close();
        QProcess add;
        add.start("/usr/sbin/slapadd", {"-q", "-f", conf, "-l", lf.fileName()});
        if (!add.waitForFinished(60000) || add.exitCode() != 0)
            return "slapadd failed: " + QString::fromUtf8(add.readAllStandardError());
        // -d keeps slapd in the foreground as a child of this process; without it slapd would
        // detach, and neither its state nor its end could be followed here.
        slapd_.start("/usr/sbin/slapd", {"-d", "0", "-f", conf, "-h", QString("ldap://127.0.0.1:%1/").arg(port)});
        if (!slapd_.waitForStarted(10000)) return "slapd did not start";
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000) {
            QTcpSocket s;
            s.connectToHost("127.0.0.1", static_cast<quint16>(port));
            if (s.waitForConnected(200)) return QString();
            if (slapd_.state() == QProcess::NotRunning)
                return "slapd ended: " + QString::fromUtf8(slapd_.readAllStandardError());
            // Pauses between two attempts, and cuts the pause short when slapd ends.
            slapd_.waitForFinished(100);
        }
        return "slapd does not answer";
    }
    int port() const { return port_; }

    ~SlapdFixture() {
        if (slapd_.state() == QProcess::NotRunning) return;
        // Asks first, so that slapd can close its database; kill follows only after ten seconds.
        slapd_.terminate();
        if (!slapd_.waitForFinished(10000)) slapd_.kill();
        slapd_.waitForFinished(5000);
    }

private:
    QTemporaryDir dir_;
    QProcess slapd_;
    int port_ = 0;
};

}  // namespace contacts_test
